#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop session of the test user, started by its login shell on the seat's first
# virtual terminal (autologin): the keyring daemon as a desktop starts it, the lock-screen
# stand-in, then the commands the scenarios run inside this session.
VMDIR="$1"
OUT=/var/vmtest-out
LOG="$OUT/logs/session"
mkdir -p "$LOG"
exec >>"$LOG/session.log" 2>&1
echo "session: $XDG_SESSION_ID on ${XDG_SEAT:-no seat} vt ${XDG_VTNR:-none}"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
export QT_QPA_PLATFORM=offscreen
i=0
while [ ! -S "$XDG_RUNTIME_DIR/bus" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
[ -S "$XDG_RUNTIME_DIR/bus" ] || { echo "session: no session bus at $XDG_RUNTIME_DIR/bus"; exit 1; }

# The login keyring, unlocked with the account password as pam_gnome_keyring does at a
# graphical login; the password file is read once and removed.
gnome-keyring-daemon --daemonize --unlock --components=secrets <"$HOME/.vmtest-keyring-password" >"$LOG/keyring.env" 2>"$LOG/keyring.log"
rm -f "$HOME/.vmtest-keyring-password"
/usr/bin/python3 "$VMDIR/guest/lockscreen.py" "$LOG/lockscreen.ready" >"$LOG/lockscreen.log" 2>&1 &
/usr/bin/python3 "$VMDIR/guest/notifications.py" "$LOG/notifications.ready" >"$LOG/notifications.log" 2>&1 &
i=0
while [ ! -e "$LOG/lockscreen.ready" ] || [ ! -e "$LOG/notifications.ready" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
[ -e "$LOG/lockscreen.ready" ] || { echo "session: the lock screen stand-in did not start"; exit 1; }
[ -e "$LOG/notifications.ready" ] || { echo "session: the notification server did not start"; exit 1; }

# Commands from the driver: one line each, "ID COMMAND"; the output goes to
# LOG/ID.log and the exit code to LOG/ID.rc.
FIFO="$XDG_RUNTIME_DIR/vmtest-commands"
rm -f "$FIFO"; mkfifo -m 0600 "$FIFO"
echo ready >"$LOG/ready"
exec 3<>"$FIFO"
while read -r id command <&3; do
  (sh -c "$command" >"$LOG/$id.log" 2>&1; echo $? >"$LOG/$id.rc.tmp"; mv "$LOG/$id.rc.tmp" "$LOG/$id.rc") &
done
