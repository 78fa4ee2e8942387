#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real-stack suite (./run vmtest): boots a QEMU guest on Debian's own kernel with this
# machine's userspace read-only underneath, and runs the scenarios of guest/scenarios.py
# against real bluetoothd, systemd-logind and PAM. Prints one line per scenario, the boot
# time and the whole run's time; exits 1 when a scenario failed or did not run.
#
# usage: tests/vm/vmtest.sh BUILD_DIR
# BUILD_DIR holds the brackwell .deb (./run package) and bin/brackwell-phone; the kernel
# is unpacked into BUILD_DIR/vm/kernel, the guest's output lands in BUILD_DIR/vm/out.
set -euo pipefail
VMDIR="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:?usage: vmtest.sh BUILD_DIR}" && pwd)"
CACHE="$BUILD/vm"
OUTDIR="$CACHE/out"
# shellcheck source=limits.env
. "$VMDIR/limits.env"
started=$SECONDS

fail() { echo "vmtest: $*" >&2; exit 1; }
say() { echo "vmtest: $*"; }

# --- the pieces: each missing one is an error with its name -------------------------------
for tool in qemu-system-x86_64 busybox btvirt depmod dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || fail "missing piece: $tool (./run vmtest installs its package)"
done
[ -x /usr/libexec/bluetooth/bluetoothd ] || fail "missing piece: bluetoothd (package bluez)"
# The list is read whole: busybox writes it a name at a time, and a reader that stopped at
# the first match would end it with SIGPIPE, which pipefail counts as a failure.
applets="$(busybox --list)"
grep -qx cpio <<<"$applets" || fail "missing piece: cpio in busybox (package busybox-static)"
mapfile -t debs < <(ls "$BUILD"/brackwell_*.deb 2>/dev/null)
[ "${#debs[@]}" -eq 1 ] || fail "missing piece: one brackwell .deb in $BUILD (./run package), found ${#debs[@]}"
# The phone program is looked for in the guest: without it, every row that needs a phone
# fails with its name, and the rows that need none still run.
PHONE="$BUILD/bin/brackwell-phone"
[ -x "$PHONE" ] || say "missing piece: $PHONE (the phone program): the rows with a phone will fail"

# --- the kernel: Debian's, downloaded and unpacked into the cache, never installed -------
mkdir -p "$CACHE/kernel"
kernel_package="$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | sed -n 1p)" || true
[ -n "$kernel_package" ] || fail "missing piece: the kernel package that linux-image-amd64 depends on (apt-get update?)"
KROOT="$CACHE/kernel/$kernel_package"
if [ ! -f "$KROOT/.unpacked" ]; then
  say "downloading $kernel_package"
  rm -rf "$KROOT" "$CACHE/kernel/download"
  mkdir -p "$CACHE/kernel/download"
  (cd "$CACHE/kernel/download" && apt-get download "$kernel_package" >/dev/null 2>&1) ||
    fail "missing piece: apt-get download $kernel_package failed"
  dpkg-deb -x "$CACHE"/kernel/download/*.deb "$KROOT"
  rm -rf "$CACHE/kernel/download"
  KVER="$(ls "$KROOT/lib/modules")"
  depmod -b "$KROOT" "$KVER"
  touch "$KROOT/.unpacked"
fi
KVER="$(ls "$KROOT/lib/modules")"
VMLINUZ="$KROOT/boot/vmlinuz-$KVER"
[ -f "$VMLINUZ" ] || fail "missing piece: $VMLINUZ"

# --- the initramfs: busybox, the 9p/virtio/overlay modules, init --------------------------
IR="$CACHE/initramfs"
rm -rf "$IR"
mkdir -p "$IR/bin" "$IR/modules" "$IR/proc" "$IR/sys" "$IR/dev" "$IR/newroot" "$IR/rw"
cp "$(command -v busybox)" "$IR/bin/busybox"
for applet in $("$IR/bin/busybox" --list); do
  [ "$applet" = busybox ] || ln -s busybox "$IR/bin/$applet"
done
for module in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache \
              9pnet 9pnet_virtio 9p overlay; do
  file="$(find "$KROOT/lib/modules" -name "$module.ko" -print -quit)"
  [ -n "$file" ] || fail "missing piece: kernel module $module.ko in $kernel_package"
  cp "$file" "$IR/modules/"
done
cp "$VMDIR/init" "$IR/init"
chmod +x "$IR/init"
(cd "$IR" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$CACHE/initramfs.img")

# --- what the guest reads: settings, fresh passwords, the output folder ------------------
rm -rf "$OUTDIR"
mkdir -p "$OUTDIR/logs" "$OUTDIR/secrets"
chmod 0777 "$OUTDIR/logs"
chmod 0700 "$OUTDIR/secrets"
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$OUTDIR/secrets/password"
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$OUTDIR/secrets/other-password"
cat >"$OUTDIR/config.sh" <<CONFIG
VMTEST_USER=deskuser
VMTEST_OTHER_USER=otheruser
VMTEST_DEB=${debs[0]}
VMTEST_PHONE=$PHONE
VMTEST_CONTROLLERS=4
VMTEST_ROWS="${VMTEST_ROWS:-}"
VMTEST_DEBUG="${VMTEST_DEBUG:-}"
VMTEST_MASKED_UNITS="$(grep -v '^#' "$VMDIR/guest/masked-units" | tr '\n' ' ')"
CONFIG

# --- the guest ----------------------------------------------------------------------------
say "booting $kernel_package under $(if [ -w /dev/kvm ]; then echo KVM; else echo TCG; fi) (limit ${VMTEST_LIMIT_SUITE}s)"
accel=()
if [ -w /dev/kvm ]; then accel=(-enable-kvm -cpu host); fi
boot_started=$SECONDS
set +e
timeout --kill-after=10 "$VMTEST_LIMIT_SUITE" qemu-system-x86_64 "${accel[@]}" -m 3072 -smp 2 -nographic -no-reboot \
  -kernel "$VMLINUZ" -initrd "$CACHE/initramfs.img" \
  -append "console=ttyS0 quiet panic=-1 vmtest.dir=$VMDIR vmtest.kmods=$KROOT/lib/modules/$KVER" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$OUTDIR,mount_tag=out,security_model=none" \
  </dev/null 2>&1 | tee "$OUTDIR/console.log" | sed -u -n 's/.*\(vmtest[a-z-]*: .*\)/\1/p'
qemu_status=${PIPESTATUS[0]}
set -e
[ "$qemu_status" -eq 124 ] && say "the guest did not finish within ${VMTEST_LIMIT_SUITE}s (console: $OUTDIR/console.log)"

# --- the verdict ----------------------------------------------------------------------------
say "results (logs in $OUTDIR/logs):"
[ -f "$OUTDIR/results.txt" ] && sed 's/^/  /' "$OUTDIR/results.txt"
expected="S L V P 1 2 3 4 5 6 7 8 9 10"
# VMTEST_ROWS="1 2" runs those rows only, after the machine's own (S).
[ -n "${VMTEST_ROWS:-}" ] && expected="S $VMTEST_ROWS"
failed=0
for row in $expected; do
  if ! grep -q "^row $row  *PASS" "$OUTDIR/results.txt" 2>/dev/null; then
    grep -q "^row $row " "$OUTDIR/results.txt" 2>/dev/null || say "row $row did not run"
    failed=$((failed + 1))
  fi
done
finished=yes
[ -f "$OUTDIR/done" ] || { say "the guest's driver did not finish"; finished=no; }
say "boot: $(sed -n 's/.*boot: //p' "$OUTDIR/logs/driver.log" 2>/dev/null | head -n1)"
say "the guest ran $((SECONDS - boot_started))s; the whole suite took $((SECONDS - started))s"
if [ "$failed" -ne 0 ] || [ "$finished" != yes ]; then
  say "$failed of $(echo $expected | wc -w) rows did not pass"
  exit 1
fi
say "every row passed"
