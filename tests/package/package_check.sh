#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package check: builds the .debs with CPack into a scratch folder, unpacks it into a
# scratch root with dpkg -x, and looks for every file where the README says it is.
#
#   package_check.sh BUILD_DIR SOURCE_DIR APPLICATION_ID HAS_BRACKWELL(0|1)
set -euo pipefail

build=$(realpath "$1") source=$(realpath "$2") app_id=$3 has_brackwell=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/brackwell-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "package check: $*" >&2; failures=$((failures + 1)); }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  echo "package check: cpack failed" >&2
  exit 1
}
debs=("$work"/out/brackwell_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package check: no single .deb in $work/out" >&2; exit 1; }
deb=${debs[0]}
root="$work/root"
dpkg -x "$deb" "$root"

# --- the files ---------------------------------------------------------------------------
expect_file() { [ -f "$root$1" ] || fail "missing $1"; }
expect_program() { [ -f "$root$1" ] && [ -x "$root$1" ] || fail "missing program $1"; }

expect_program /usr/bin/brackwell-tool
if [ "$has_brackwell" = 1 ]; then expect_program /usr/bin/brackwell; fi
# The PAM check, run by the program from ../libexec/brackwell beside its own folder.
expect_program /usr/libexec/brackwell/brackwell-pam-check

entry=/usr/share/applications/$app_id.desktop
expect_file "$entry"
if [ -f "$root$entry" ]; then
  desktop-file-validate "$root$entry" || fail "$entry does not validate"
  grep -qx "Exec=brackwell --preferences" "$root$entry" || fail "$entry does not start brackwell --preferences"
  grep -qx "Icon=$app_id" "$root$entry" || fail "$entry does not name the icon $app_id"
fi
# The application's icon, and the tray's: at rest, and while an unlock cannot work.
for icon in /usr/share/icons/hicolor/scalable/apps/$app_id.svg /usr/share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg \
            /usr/share/icons/hicolor/symbolic/apps/$app_id-not-ready-symbolic.svg; do
  expect_file "$icon"
  if [ -f "$root$icon" ]; then
    python3 -c 'import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); sys.exit(d.documentElement.tagName != "svg")' \
      "$root$icon" || fail "$icon is not an SVG document"
  fi
done

pam=/etc/pam.d/brackwell
expect_file "$pam"
if [ -f "$root$pam" ]; then
  grep -qx "@include common-auth" "$root$pam" || fail "$pam lacks @include common-auth"
  grep -qx "@include common-account" "$root$pam" || fail "$pam lacks @include common-account"
fi

for page in brackwell.1 brackwell-tool.1; do
  man=/usr/share/man/man1/$page.gz
  expect_file "$man"
  if [ -f "$root$man" ]; then
    cmp -s <(gzip -dc "$root$man") "$source/docs/man/$page" || fail "$man is not docs/man/$page"
  fi
done

for image in tray tray-not-ready avatar $(seq -f 'radar%g' 1 36); do
  expect_file "/usr/share/brackwell/$image.png"
done

# The README, as documentation (the first run's guidance points to brackwell(1), which
# points here).
readme=/usr/share/doc/brackwell/README.md.gz
expect_file "$readme"
if [ -f "$root$readme" ]; then
  cmp -s <(gzip -dc "$root$readme") "$source/README.md" || fail "$readme is not README.md"
fi

# The package's papers: the licence, the changelog and the lintian warnings it keeps (if any).
expect_papers() {  # ROOT PACKAGE
  local doc=/usr/share/doc/$2 changelog version
  [ -f "$1$doc/copyright" ] || { fail "missing $doc/copyright in $2"; return; }
  cmp -s "$1$doc/copyright" "$source/resources/package/copyright" || fail "$doc/copyright is not resources/package/copyright"
  # Machine-readable (DEP-5): the format line first, every file under GPL-3+, and the
  # licence's own paragraph.
  head -n 1 "$1$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$doc/copyright is not in the machine-readable format"
  grep -qx 'Files: \*' "$1$doc/copyright" && grep -qx 'License: GPL-3+' "$1$doc/copyright" ||
    fail "$doc/copyright does not put every file under GPL-3+"
  [ "$(grep -c '^License: GPL-3+$' "$1$doc/copyright")" -ge 2 ] || fail "$doc/copyright lacks the licence's paragraph"
  # A native package's changelog is changelog.gz, and its newest entry is this version.
  changelog=$1$doc/changelog.gz
  [ -f "$changelog" ] || { fail "missing $doc/changelog.gz in $2"; return; }
  [ ! -e "$1$doc/changelog.Debian.gz" ] || fail "$2 is native: changelog.Debian.gz is for packages with a Debian revision"
  version=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Version) || fail "$doc/changelog.gz does not parse"
  [ "$version" = "$(dpkg-deb -f "$3" Version)" ] ||
    fail "$doc/changelog.gz's newest entry is $version, the package is $(dpkg-deb -f "$3" Version)"
  [ "$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Source)" = brackwell ] || fail "$doc/changelog.gz is not brackwell's"
  # The lintian warnings kept, each with its reason, come from the source's own list only.
  if [ -f "$1/usr/share/lintian/overrides/$2" ]; then
    cmp -s "$1/usr/share/lintian/overrides/$2" "$source/resources/package/$2.lintian-overrides" ||
      fail "/usr/share/lintian/overrides/$2 is not resources/package/$2.lintian-overrides"
  elif [ -f "$source/resources/package/$2.lintian-overrides" ]; then
    fail "resources/package/$2.lintian-overrides is not installed"
  fi
}
expect_papers "$root" brackwell "$deb"
[ "$(head -n 2 "$source/LICENSE" | tr -s ' ' | sed 's/^ //')" = "GNU GENERAL PUBLIC LICENSE
Version 3, 29 June 2007" ] || fail "LICENSE is not the GNU GPL version 3"

# Nothing else: no tests, benchmarks, demo, headers or libraries.
(cd "$root" && find . -type f | sed 's|^\.||' | sort) >"$work/files"
unexpected=$(grep -vE "^/usr/bin/brackwell(-tool)?$|^/usr/libexec/brackwell/brackwell-pam-check$|^/usr/share/applications/$app_id\.desktop$|^/usr/share/icons/hicolor/scalable/apps/$app_id\.svg$|^/usr/share/icons/hicolor/symbolic/apps/$app_id(-not-ready)?-symbolic\.svg$|^/usr/share/brackwell/[a-z0-9-]+\.png$|^/usr/share/man/man1/brackwell(-tool)?\.1\.gz$|^/etc/pam\.d/brackwell$|^/usr/share/doc/brackwell/(copyright|changelog\.gz|README\.md\.gz)$|^/usr/share/lintian/overrides/brackwell$" "$work/files" || true)
[ -z "$unexpected" ] || fail "files that do not belong in the package: $unexpected"

# --- the control fields ------------------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = brackwell ] || fail "the package is not named brackwell"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "the section is not utils"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -qE '(^|, )bluez(,|$| )' || fail "Depends lacks bluez: $depends"
# dpkg-shlibdeps added the libraries' packages.
echo "$depends" | grep -qE '(^|, )libc6 ' || fail "Depends lacks the computed libc6: $depends"
echo "$depends" | grep -qE '(^|, )libssl3 ' || fail "Depends lacks the computed libssl3: $depends"
# Qt draws the SVG icon of the windows only with its SVG plugin, which no library link shows.
echo "$depends" | grep -qE '(^|, )libqt6svg6(,|$| )' || fail "Depends lacks libqt6svg6 (the SVG icon): $depends"
[ "$(dpkg-deb -f "$deb" Source)" = brackwell ] || fail "the package's Source is not brackwell"
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "$recommends" | grep -q gnome-keyring || fail "Recommends lacks a Secret Service provider: $recommends"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx "$pam" || fail "$pam is not a conffile"

# --- brackwell-phone's own package: the program and its manual page, nothing of the
# computer's side (no PAM service, no application entry) -----------------------------------
phone_debs=("$work"/out/brackwell-phone_*.deb)
if [ "${#phone_debs[@]}" -eq 1 ] && [ -f "${phone_debs[0]}" ]; then
  phone_deb=${phone_debs[0]}
  phone_root="$work/phone-root"
  dpkg -x "$phone_deb" "$phone_root"
  [ -f "$phone_root/usr/bin/brackwell-phone" ] && [ -x "$phone_root/usr/bin/brackwell-phone" ] ||
    fail "missing program /usr/bin/brackwell-phone in $(basename "$phone_deb")"
  phone_man=/usr/share/man/man1/brackwell-phone.1.gz
  if [ -f "$phone_root$phone_man" ]; then
    cmp -s <(gzip -dc "$phone_root$phone_man") "$source/docs/man/brackwell-phone.1" || fail "$phone_man is not docs/man/brackwell-phone.1"
  else
    fail "missing $phone_man in $(basename "$phone_deb")"
  fi
  expect_papers "$phone_root" brackwell-phone "$phone_deb"
  (cd "$phone_root" && find . -type f | sed 's|^\.||' | sort) >"$work/phone-files"
  phone_unexpected=$(grep -vE "^/usr/bin/brackwell-phone$|^/usr/share/man/man1/brackwell-phone\.1\.gz$|^/usr/share/doc/brackwell-phone/(copyright|changelog\.gz)$|^/usr/share/lintian/overrides/brackwell-phone$" "$work/phone-files" || true)
  # No window and no icon: the phone package needs no SVG plugin.
  [ "$(dpkg-deb -f "$phone_deb" Source)" = brackwell ] || fail "the phone package's Source is not brackwell"
  [ -z "$phone_unexpected" ] || fail "files that do not belong in the phone package: $phone_unexpected"
  [ "$(dpkg-deb -f "$phone_deb" Package)" = brackwell-phone ] || fail "the phone package is not named brackwell-phone"
  phone_depends=$(dpkg-deb -f "$phone_deb" Depends)
  echo "$phone_depends" | grep -qE '(^|, )bluez(,|$| )' || fail "the phone package's Depends lacks bluez: $phone_depends"
  echo "$phone_depends" | grep -qE '(^|, )libc6 ' || fail "the phone package's Depends lacks the computed libc6: $phone_depends"
  if dpkg-deb --ctrl-tarfile "$phone_deb" | tar -t 2>/dev/null | grep -q conffiles; then
    fail "the phone package declares conffiles"
  fi
  # The computer's package does not hold the phone.
  grep -qx /usr/bin/brackwell-phone "$work/files" && fail "brackwell-phone is in $(basename "$deb")"
else
  fail "no single brackwell-phone_*.deb in $work/out"
fi

# --- the manual pages point to one another: brackwell(1) lists every other page the
# packages install under SEE ALSO, and each of those lists brackwell(1) --------------------
see_also() {  # the pages a manual (.gz) lists under SEE ALSO, as NAME(SECTION), one a line
  gzip -dc "$1" | sed -n '/^\.SH SEE ALSO/,/^\.SH /p' | sed -nE 's/^\.BR +([A-Za-z0-9\\.-]+) +\(([0-9])\).*/\1(\2)/p' | sed 's/\\-/-/g'
}
pages=()
for r in "$root" "${phone_root:-}"; do
  [ -n "$r" ] || continue
  for m in "$r"/usr/share/man/man1/*.1.gz; do [ -f "$m" ] && pages+=("$m"); done
done
main_page=$root/usr/share/man/man1/brackwell.1.gz
if [ -f "$main_page" ]; then
  listed=$(see_also "$main_page")
  for m in "${pages[@]}"; do
    page=$(basename "$m" .1.gz)
    [ "$page" = brackwell ] && continue
    grep -qx "$page(1)" <<<"$listed" || fail "brackwell(1) does not list $page(1) under SEE ALSO"
    see_also "$m" | grep -qx 'brackwell(1)' || fail "$page(1) does not list brackwell(1) under SEE ALSO"
  done
fi

# --- lintian: no error, and every warning either fixed or overridden (with its reason) in
# the package's own resources/package/PACKAGE.lintian-overrides; and none of its hardening
# tags, not even the pedantic ones ---------------------------------------------------------
for d in "$deb" "${phone_debs[@]}"; do
  [ -f "$d" ] || continue
  if ! lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$d" >"$work/lintian.log" 2>&1; then
    sed 's/^/  /' "$work/lintian.log" >&2
    fail "lintian finds errors or warnings in $(basename "$d")"
  fi
  # An override that no longer matches anything is a stale reason.
  grep -E '^[EWIN]: .*: unused-override' "$work/lintian.log" >&2 && fail "$(basename "$d") carries an unused lintian override"
  grep -E '^[EWIPNX]: [^ ]+: hardening-' "$work/lintian.log" >&2 && fail "$(basename "$d") is not built with the hardening flags"
done

if [ "$failures" -gt 0 ]; then
  echo "package check: $failures problem(s) in $(basename "$deb")" >&2
  exit 1
fi
echo "package check: $(basename "$deb") holds $(wc -l <"$work/files") files, each where expected; Depends: $depends"
echo "package check: $(basename "$phone_deb") holds $(wc -l <"$work/phone-files") files, each where expected; Depends: $phone_depends"
