#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a desktop of its own: an X server without a screen (Xvfb) and an
# accessibility (AT-SPI) bus, so that Qt programs run with the xcb platform and a test
# can find and work their widgets from outside (tests/gui/atspi_driver.py).
#
# It needs a private session bus: run it under tests/system/with-private-buses.sh,
#   tests/system/with-private-buses.sh tests/gui/with-desktop.sh COMMAND ARGS...
# It sets DISPLAY, QT_QPA_PLATFORM=xcb and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (Qt then
# exports its widgets to the AT-SPI bus without asking org.a11y.Status), and
# NO_AT_BRIDGE=1 (no GTK program pulls in the bridge). Every process it starts is
# stopped when the command ends, and the command's exit status is the script's.
#
# No tray host runs here: a test starts the StatusNotifierWatcher stand-in
# (tests/gui/status_notifier_watcher.py) itself, before the program it tests.
set -euo pipefail

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  echo "with-desktop.sh: run it under tests/system/with-private-buses.sh" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brackwell-desktop.XXXXXX")
pids=()
cleanup() {
  local pid child
  # The bus launcher's own bus daemon (and the registry it started) go with it.
  for pid in "${pids[@]}"; do
    for child in $(pgrep -P "$pid" 2>/dev/null || true); do kill "$child" 2>/dev/null || true; done
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

fail() { echo "with-desktop.sh: $*" >&2; exit 1; }

# Xvfb picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix_abstract -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  if grep -q '^[0-9]' "$work/display" 2>/dev/null; then break; fi
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  sleep 0.05
done
grep -q '^[0-9]' "$work/display" || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n1 "$work/display")"

# The accessibility bus: the launcher owns org.a11y.Bus on the session bus and starts the
# bus daemon at once; the registry daemon is started on that bus by its own activation.
/usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 >"$work/at-spi.log" 2>&1 &
pids+=($!)
gdbus wait --session org.a11y.Bus --timeout 10 || { cat "$work/at-spi.log" >&2; fail "no AT-SPI bus"; }

export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=1
# Under AddressSanitizer: libxkbcommon-x11 (which the xcb platform loads) copies the
# keymap's names with strndup from counted, unterminated buffers, which the strict string
# checks take for an overflow. Everything else stays checked.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
# Under LeakSanitizer, what Qt's xcb platform leaves behind is listed in tests/gui/lsan.supp.
if [ -n "${LSAN_OPTIONS:-}" ]; then
  export LSAN_OPTIONS="$LSAN_OPTIONS:suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp"
fi
unset WAYLAND_DISPLAY XDG_CURRENT_DESKTOP

status=0
"$@" || status=$?
exit "$status"
