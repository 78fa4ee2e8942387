#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The demo's own build (./run demo on a new machine): configured with BRACKWELL_DEMO_ONLY
# in a scratch folder while GoogleTest, Google Benchmark, Qt Widgets and Qt Test cannot be
# found and pkg-config (libsecret's way in) fails, it must still configure, look for no PAM
# or libsecret, and offer brackwell-demo and nothing of the desktop program, its tests or
# the packages. ./run demo installs DEMO_PACKAGES only: the demo's sources may not need more.
#
#   demo_only_check.sh SOURCE_DIR
set -euo pipefail

source=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/brackwell-demo-only.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "demo-only check: $*" >&2; failures=$((failures + 1)); }

if ! cmake -S "$source" -B "$work" -DBRACKWELL_DEMO_ONLY=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Widgets=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON \
    -DPKG_CONFIG_EXECUTABLE=/bin/false >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "demo-only check: the demo's build does not configure without the test and desktop libraries" >&2
  exit 1
fi

# Nothing looked for PAM or libsecret.
for entry in PAM_LIBRARY PAM_INCLUDE_DIR LIBSECRET_FOUND GTest_DIR benchmark_DIR; do
  grep -q "^$entry:" "$work/CMakeCache.txt" && fail "the demo's build looked for $entry"
done

targets=$(cmake --build "$work" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' | grep -v '[/.]')
echo "$targets" | grep -qx brackwell-demo || fail "no brackwell-demo target"
for unwanted in brackwell brackwell-tool brackwell-phone brackwell-pam-check brackwell_qtui \
    brackwell_freedesktop brackwell_program man-pages package-changelog test_flows test_architecture; do
  echo "$targets" | grep -qx "$unwanted" && fail "the demo's build also sets up $unwanted"
done

# The packages ./run demo installs carry the demo's compiler and libraries.
demo_packages=$(sed -n 's/^DEMO_PACKAGES=(\(.*\))$/\1/p' "$source/run")
for wanted in cmake g++ libssl-dev qt6-base-dev; do
  echo " $demo_packages " | grep -q " $wanted " || fail "DEMO_PACKAGES in ./run lacks $wanted: $demo_packages"
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "demo-only check: configures with $(echo "$targets" | grep -c '^brackwell') brackwell targets: $(echo "$targets" | grep '^brackwell' | tr '\n' ' ')"
