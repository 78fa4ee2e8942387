#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs in the guest before systemd, chrooted into the overlaid root: the settings, users
# and units of the test machine. Everything written here lands in the overlays.
set -eu
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
VMDIR="$1"
OUT=/var/vmtest-out
. "$OUT/config.sh"
mount -t proc proc /proc
log() { echo "vmtest-prepare: $*"; }

# The desktop user's session runs scripts from this folder: the checkout may sit under a
# folder only its owner may enter (a CI machine's /root), so open the way in the guest's
# overlay (the host's own modes stay as they are).
d="$VMDIR"
while [ "$d" != / ]; do chmod o+x "$d"; d="$(dirname "$d")"; done

# Nothing to mount from this machine's own table; the guest has its own identity.
: >/etc/fstab
echo vmtest >/etc/hostname

# The users: the desktop user whose password the phone carries, and a second one for the
# other session on the seat.
for u in "$VMTEST_USER" "$VMTEST_OTHER_USER"; do
  getent passwd "$u" >/dev/null || useradd --create-home --shell /bin/bash "$u"
done
printf '%s:%s\n%s:%s\n' "$VMTEST_USER" "$(cat "$OUT/secrets/password")" \
  "$VMTEST_OTHER_USER" "$(cat "$OUT/secrets/other-password")" | chpasswd

# The product, as a user installs it. The manual-page index is not rebuilt (man-db's trigger
# would read every manual over 9p for minutes).
rm -f /var/lib/man-db/auto-update
dpkg -i "$VMTEST_DEB" >"$OUT/logs/dpkg.log" 2>&1 || { log "dpkg -i $VMTEST_DEB failed"; cat "$OUT/logs/dpkg.log"; exit 1; }

# systemd: only what the tests need.
U=/etc/systemd/system
for unit in $VMTEST_MASKED_UNITS; do ln -sf /dev/null "$U/$unit"; done
rm -rf "$U/multi-user.target.wants" "$U/sysinit.target.wants" "$U/timers.target.wants" "$U/getty.target.wants"
cat >"$U/vmtest.target" <<UNIT
[Unit]
Description=The real-stack tests
Requires=basic.target
Wants=dbus.service systemd-logind.service vmtest.service
After=basic.target
AllowIsolate=yes
UNIT
cat >"$U/vmtest.service" <<UNIT
[Unit]
Description=The real-stack scenarios
After=dbus.service systemd-logind.service systemd-user-sessions.service
SuccessAction=poweroff-force
FailureAction=poweroff-force
[Service]
Type=oneshot
ExecStart=/bin/sh $VMDIR/guest/driver.sh $VMDIR
StandardOutput=journal+console
StandardError=journal+console
TimeoutStartSec=infinity
UNIT
# The sessions on the seat: autologin on two virtual terminals, started by the driver.
for tty in tty1 tty2; do
  mkdir -p "$U/getty@$tty.service.d"
  case $tty in tty1) u=$VMTEST_USER ;; *) u=$VMTEST_OTHER_USER ;; esac
  cat >"$U/getty@$tty.service.d/autologin.conf" <<UNIT
[Service]
ExecStart=
ExecStart=-/sbin/agetty --autologin $u --noclear - linux
UNIT
done
log "ready"
