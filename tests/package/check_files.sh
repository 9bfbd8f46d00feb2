#!/usr/bin/env bash
# The desktop integration files as the desktop's own tools read them, and the manual pages as
# man renders them, checked against what the program itself says it takes.
# Usage: check_files.sh SOURCE_DIR BUILD_DIR TINTORA VERSION
set -euo pipefail
source="$1" build="$2" tintora="$3" version="$4"

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

desktop-file-validate "$source/packaging/tintora.desktop" || fail "tintora.desktop does not validate"
metainfo="$build/packaging/com.corvanta.tintora.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the AppStream metadata does not validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata's release is not $version"

for size in 48 128 256; do
  file "$source/packaging/icons/tintora-$size.png" | grep -q "PNG image data, $size x $size" ||
    fail "tintora-$size.png is not a $size px PNG"
done

render() {
  local page="$1" err
  err="$(MANWIDTH=100 man --warnings -l "$page" 2>&1 >"$page.txt")" || fail "man cannot render $page"
  [ -z "$err" ] || fail "man warns on $page: $err"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES ENVIRONMENT; do
    grep -q "^$section" "$page.txt" || fail "$page has no $section section"
  done
}
render "$build/packaging/tintora.1"
render "$build/packaging/tintora-desktop.1"
grep -q "tintora $version" "$build/packaging/tintora.1.txt" || fail "tintora(1) does not carry $version"

# Every command and option the program's usage names is in its manual page.
usage="$("$tintora" --help 2>&1)"
page="$(cat "$build/packaging/tintora.1.txt")"
for cmd in $(grep -oE '(usage:|^) +tintora [a-z]+' <<<"$usage" | awk '{print $NF}' | sort -u); do
  grep -qE "^   $cmd\$" <<<"$page" || fail "tintora(1) has no section for the command $cmd"
done
for opt in $(grep -oE -- '--[a-z-]+' <<<"$usage" | sort -u) --version --help; do
  grep -q -- "$opt" <<<"$page" || fail "tintora(1) does not describe $opt"
done
for opt in --dev --version --help; do
  grep -q -- "$opt" "$build/packaging/tintora-desktop.1.txt" || fail "tintora-desktop(1) lacks $opt"
done
echo "desktop entry, metadata, icons and manual pages check out"
