#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's pictures of a first start: plain `brackwell` for a new user (fresh HOME,
# no phone paired, no bluetoothd), on a light and on a dark Xfce panel, under Xvfb.
#
#   tests/gui/screenshots.sh [--bin DIR] [--out DIR]
#
# --bin DIR  the built programs (default: build/bin of this checkout; or $BRACKWELL_BIN)
# --out DIR  where the pictures go (default: docs/images of this checkout)
#
# It writes first-start-light.png and first-start-dark.png: the panel with its tray icon and
# the Preferences window that the first start opens, where the window manager (xfwm4) puts
# it. Each picture is taken on buses, an X server and a HOME of its own
# (tests/system/with-private-buses.sh, tests/gui/with-desktop.sh), so each is a true first
# run. The panel is xfce4-panel with its systray plugin (the tray host and
# org.kde.StatusNotifierWatcher); its light or dark look is the panel's own "dark-mode"
# setting, read from xfconf. The pictures are taken and cropped with Pillow.
#
# A maintainer's tool, not a test: it installs what it needs through `./run deps`
# (xfce4-panel, xfwm4, x11-xserver-utils for xsetroot, python3-pil), which CI does not.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() { echo "screenshots.sh: $*" >&2; exit 1; }

# Inside the private desktop: one picture. Arguments: light|dark, the PNG to write.
take() {
  local mode=$1 png=$2 dark=false
  [ "$mode" = dark ] && dark=true
  local bin=${BRACKWELL_BIN:?}
  work=$(mktemp -d "${TMPDIR:-/tmp}/brackwell-shots.XXXXXX")
  pids=()
  # shellcheck disable=SC2317  # run by the trap
  cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
  }
  trap cleanup EXIT

  # One panel along the top: a gap, the tray, a clock. Without a
  # configuration of its own the panel would ask on its first start which one to use.
  local xml="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  mkdir -p "$xml"
  cat >"$xml/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="$dark"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
    <property name="plugin-3" type="string" value="clock">
      <property name="digital-layout" type="uint" value="3"/>
      <property name="digital-time-format" type="string" value="%H:%M"/>
    </property>
  </property>
</channel>
XML

  # xfconfd is started by D-Bus activation on a desktop; the private bus activates nothing.
  local xfconfd=
  for xfconfd in /usr/lib/*/xfce4/xfconf/xfconfd; do [ -x "$xfconfd" ] && break; done
  [ -x "$xfconfd" ] || fail "no xfconfd (package xfconf)"
  "$xfconfd" >"$work/xfconfd.log" 2>&1 &
  pids+=($!)
  gdbus wait --session org.xfce.Xfconf --timeout 10 || { cat "$work/xfconfd.log" >&2; fail "xfconfd did not start"; }

  # A desktop's backdrop and window manager: the window gets its frame and its place from xfwm4.
  xsetroot -solid '#5a7590'
  xfwm4 --compositor=off --sm-client-disable >"$work/xfwm4.log" 2>&1 &
  pids+=($!)
  # The panel waits for the window manager before it shows itself.
  xfce4-panel >"$work/panel.log" 2>&1 &
  pids+=($!)
  # The systray plugin is the tray host: it owns the watcher once it is up.
  gdbus wait --session org.kde.StatusNotifierWatcher --timeout 20 \
    || { cat "$work/panel.log" >&2; fail "xfce4-panel's tray did not start"; }

  "$bin/brackwell" >"$work/brackwell.log" 2>&1 &
  pids+=($!)
  local brackwell=$!
  timeout 20 xdotool search --sync --onlyvisible --name '^Brackwell Preferences$' >/dev/null \
    || { cat "$work/brackwell.log" >&2; fail "brackwell opened no Preferences"; }
  # The icon is on the panel once the watcher lists the program's item.
  local tries=0
  until gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
          --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
          RegisteredStatusNotifierItems 2>/dev/null | grep -q ':'; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { cat "$work/brackwell.log" "$work/panel.log" >&2; fail "brackwell's icon never reached the tray"; }
    kill -0 "$brackwell" 2>/dev/null || { cat "$work/brackwell.log" >&2; fail "brackwell ended"; }
    sleep 0.1
  done

  /usr/bin/python3 - "$png" <<'PY'
import os, subprocess, sys, time
from PIL import Image, ImageChops, ImageGrab

png = sys.argv[1]
display = os.environ["DISPLAY"]

def grab():
    return ImageGrab.grab(xdisplay=display).convert("RGB")

# The panel and the window draw as they come up: take the screen once two grabs a moment
# apart are the same.
shot = grab()
for _ in range(100):
    time.sleep(0.2)
    again = grab()
    if ImageChops.difference(shot, again).getbbox() is None:
        break
    shot = again
else:
    sys.exit("screenshots.sh: the screen never settled")

def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         check=True, capture_output=True, text=True).stdout
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

def find(*args):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", *args],
                         capture_output=True, text=True).stdout.split()
    return [geometry(w) for w in out]

boxes = find("--name", "^Brackwell Preferences$")
panel = [b for b in find("--class", "^Xfce4-panel$") if b[2] > 200]
if not boxes or not panel:
    sys.exit("screenshots.sh: no window or no panel on the screen")
x, y, w, h = boxes[0]
px, py, pw, ph = panel[0]
# From the panel's top down to the window's bottom, from a little left of the window to the
# panel's right end: the tray icon, the clock and the window, with some panel on the left.
left = max(0, min(x - 80, px + pw - (w + 160)))
box = (left, py, px + pw, max(y + h, py + ph) + 16)
shot = shot.crop(box)
shot = shot.quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
shot.save(png, optimize=True)
print(f"screenshots.sh: {png} ({shot.width}x{shot.height}, {os.path.getsize(png)} bytes)")
PY
}

# The part that runs inside the private desktop (see the end of this file).
if [ "${1:-}" = --take ]; then
  shift
  take "$@"
  exit 0
fi

bin=${BRACKWELL_BIN:-$root/build/bin}
out=$root/docs/images
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=${2:?--bin needs a folder}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    -h | --help) sed -n '3,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) fail "unknown option $1 (--bin DIR, --out DIR)" ;;
  esac
done
[ -d "$bin" ] || fail "no folder $bin: build first (./run build) or give --bin"
bin=$(cd "$bin" && pwd)
[ -x "$bin/brackwell" ] || fail "no $bin/brackwell: build it first (./run build)"
mkdir -p "$out"
out=$(cd "$out" && pwd)

"$root/run" deps xfce4-panel xfwm4 x11-xserver-utils python3-pil

for mode in light dark; do
  BRACKWELL_BIN=$bin "$root/tests/system/with-private-buses.sh" "$here/with-desktop.sh" \
    "$here/screenshots.sh" --take "$mode" "$out/first-start-$mode.png"
done
