#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with two private D-Bus buses of its own: one stands in for the system
# bus, one for the session bus. Nothing of the machine's own buses is seen, and no
# service is activated behind the test's back (the configuration has no service folder).
# A fresh HOME and XDG folders keep every file the test writes out of the user's.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/brackwell-buses.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_bus() {
  local name=$1
  mkdir -p "$work/$name"
  cat > "$work/$name.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/$name</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  local out
  out=$(dbus-daemon --fork --config-file="$work/$name.conf" --print-address=1 --print-pid=1)
  address=$(printf '%s\n' "$out" | sed -n 1p)
  pids+=("$(printf '%s\n' "$out" | sed -n 2p)")
}

start_bus system
export DBUS_SYSTEM_BUS_ADDRESS=$address
start_bus session
export DBUS_SESSION_BUS_ADDRESS=$address

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_SESSION_ID DISPLAY WAYLAND_DISPLAY

"$@"
