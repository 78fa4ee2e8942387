#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening check: each program, as built, carries what the distribution's hardening
# flags give (what lintian's hardening-* tags and Debian's hardening-check look for): a
# position-independent executable, its relocations read-only once loaded (full RELRO: a
# GNU_RELRO segment and BIND_NOW), the stack protector; and, in an optimised build without
# sanitizers, libc calls fortified by _FORTIFY_SOURCE. A fortified build calls no function of
# the printf and syslog families unchecked (the checked __*_chk is called in its place,
# whatever the buffer), and a program named with a leading "+" calls at least one checked
# function. The others have no call left to check at run time: each of their fortifiable
# calls writes a constant size into a buffer of known size, which the compiler validates.
#
#   hardening_check.sh FORTIFIED(0|1) [+]PROGRAM...
set -euo pipefail

fortified=$1
shift
failures=0
fail() { echo "hardening check: $*" >&2; failures=$((failures + 1)); }

# Under _FORTIFY_SOURCE=2 and above these are always replaced by their __*_chk: a plain one
# is a call that escaped the check (made through the function's address, or built without it).
always_checked='printf|fprintf|vprintf|vfprintf|dprintf|vdprintf|asprintf|vasprintf|syslog|vsyslog|wprintf|fwprintf|vwprintf|vfwprintf|obstack_printf|obstack_vprintf'

for argument in "$@"; do
  program=${argument#+}
  name=$(basename "$program")
  before=$failures
  [ -f "$program" ] || { fail "$program: no such program"; continue; }
  header=$(readelf --file-header --wide "$program")
  dynamic=$(readelf --dynamic --wide "$program")
  segments=$(readelf --program-headers --wide "$program")
  imports=$(readelf --dyn-syms --wide "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

  # PIE: a DYN object that says it is an executable (DF_1_PIE).
  grep -qE '^ *Type: +DYN' <<<"$header" || fail "$name is not position-independent (not a DYN object)"
  grep -E '\(FLAGS_1\)' <<<"$dynamic" | grep -qw PIE || fail "$name lacks the PIE flag (FLAGS_1)"
  # Full RELRO: the GNU_RELRO segment (-z relro) and every symbol bound at load (-z now).
  grep -qE '^ *GNU_RELRO ' <<<"$segments" || fail "$name has no GNU_RELRO segment (-z relro)"
  grep -E '\(FLAGS\)' <<<"$dynamic" | grep -qw BIND_NOW || fail "$name is not linked with -z now (no BIND_NOW)"
  # The stack protector's failure handler, called by every protected function.
  grep -qx __stack_chk_fail <<<"$imports" || fail "$name has no stack protector (__stack_chk_fail)"

  summary="PIE, full RELRO, stack protector"
  if [ "$fortified" = 1 ]; then
    unchecked=$(grep -xE "($always_checked)" <<<"$imports" | paste -sd ' ' || true)
    [ -z "$unchecked" ] || fail "$name calls $unchecked unchecked (_FORTIFY_SOURCE)"
    checked=$(grep -xE '__[a-z0-9_]+_chk' <<<"$imports" | grep -vx __stack_chk_fail | paste -sd ' ' || true)
    if [ "$argument" != "$program" ] && [ -z "$checked" ]; then
      fail "$name calls no fortified libc function (_FORTIFY_SOURCE)"
    fi
    summary="$summary, fortified: ${checked:-no call left to check at run time}"
  else
    summary="$summary (not fortified in this build)"
  fi
  [ "$failures" -gt "$before" ] || echo "hardening check: $name: $summary"
done

if [ "$failures" -gt 0 ]; then
  echo "hardening check: $failures problem(s)" >&2
  exit 1
fi
