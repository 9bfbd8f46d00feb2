#!/usr/bin/env bash
# The Debian package as an IT department takes it: made from this build tree, checked by lintian,
# unpacked into a temporary root and run from there with a read-only project folder and a fresh
# data home. Both commands must succeed and write nothing outside the data home and --out.
# Usage: run.sh CPACK BUILD_DIR VERSION SOURCE_DIR
set -euo pipefail
cpack="$1" build="$2" version="$3" source="$4"

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg lintian convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tintora-package.XXXXXX")"
cleanup() { chmod -R u+w "$work" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# 1. The package, into a folder of its own so that parallel runs never share one.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not make the package"; }
deb="$work/pkg/tintora_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/pkg"; fail "no $(basename "$deb")"; }

depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libc6 libopencv-core libopencv-imgcodecs fonts-liberation2 fonts-dejavu-core; do
  [[ "$depends" == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in usr/bin/tintora usr/share/tintora/templates/index.html usr/share/tintora/static/js/main.js \
  usr/share/tintora/static/READYTOTEST/1.png usr/share/tintora/desktop/splash.html \
  usr/share/applications/tintora.desktop usr/share/metainfo/com.corvanta.tintora.metainfo.xml \
  usr/share/icons/hicolor/48x48/apps/tintora.png usr/share/icons/hicolor/128x128/apps/tintora.png \
  usr/share/icons/hicolor/256x256/apps/tintora.png usr/share/icons/hicolor/scalable/apps/tintora.svg \
  usr/share/man/man1/tintora.1.gz usr/share/man/man1/tintora-desktop.1.gz \
  usr/share/doc/tintora/copyright usr/share/doc/tintora/changelog.gz; do
  grep -qx "\./$path" <<<"$contents" || fail "the package lacks /$path"
done
if grep -E '^\./usr/share/tintora/(installer|tests|thesis)(/|$)' <<<"$contents"; then
  fail "the package carries folders the installed program must not have"
fi

# 2. lintian: errors fail, the rest is shown.
lintian --fail-on error "$deb" 2>&1 ||
  fail "lintian reports errors"

# 3. Unpacked, read-only, run by someone who cannot write there (root drops to nobody, since
# permission bits do not stop root).
dpkg-deb -x "$deb" "$work/root"
share="$work/root/usr/share/tintora"
mkdir -p "$work/in" "$work/data" "$work/home" "$work/config" "$work/tmp" "$work/out"
# A quarter of the ready-to-test pair keeps the run short.
convert "$share/static/READYTOTEST/1.png" -resize 25% "$work/in/ref.png"
convert "$share/static/READYTOTEST/2.png" -resize 25% "$work/in/sample.png"
chmod -R a-w "$work/root"
run=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work"
  chown nobody "$work/data" "$work/home" "$work/config" "$work/tmp" "$work/out"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  # A temporary folder nobody may not enter leaves the run to root (the snapshot still checks).
  "${run[@]}" test -w "$work/data" -a -r "$work/in/ref.png" 2>/dev/null || run=()
fi
snapshot() { (cd "$work/root" && find . -printf '%p %m %s %T@\n' | sort); }
snapshot >"$work/before"
source_runs() {
  local n=0 f
  for f in "$source"/thesis/run_*; do [ -e "$f" ] && n=$((n + 1)); done
  echo "$n"
}
runs_before="$(source_runs)"

in_root() {
  env -u TINTORA_PROJECT_DIR HOME="$work/home" XDG_DATA_HOME="$work/data" \
    XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp" "$@"
}

[ "$(in_root "${run[@]}" "$work/root/usr/bin/tintora" --version)" = "tintora $version" ] ||
  fail "tintora --version does not say tintora $version"
if [ -x "$work/root/usr/bin/tintora-desktop" ]; then
  [ "$(in_root "${run[@]}" "$work/root/usr/bin/tintora-desktop" --version)" = "tintora-desktop $version" ] ||
    fail "tintora-desktop --version does not say tintora-desktop $version"
fi

# The program finds its own project folder next to it.
in_root "${run[@]}" "$work/root/usr/bin/tintora" analyze --ref "$work/in/ref.png" \
  --sample "$work/in/sample.png" --out "$work/out" >"$work/analyze.log" 2>&1 ||
  { cat "$work/analyze.log"; fail "tintora analyze failed"; }
grep -q '^Decision: ' "$work/analyze.log" || { cat "$work/analyze.log"; fail "analyze gave no decision"; }
[ -s "$work/out/reply.json" ] && ls "$work/out"/*_EN.pdf >/dev/null || fail "analyze wrote no reply or report"

# The project folder named as an IT department might, pointing into the read-only tree.
in_root TINTORA_PROJECT_DIR="$share" "${run[@]}" "$work/root/usr/bin/tintora" thesis \
  --ref "$work/in/ref.png" --sample "$work/in/sample.png" >"$work/thesis.log" 2>&1 ||
  { cat "$work/thesis.log"; fail "tintora thesis failed"; }
grep -q '3/3 techniques completed successfully' "$work/thesis.log" ||
  { cat "$work/thesis.log"; fail "not every technique of the thesis run succeeded"; }
index=("$work"/data/tintora/thesis/run_*/Master_Index.json)
[ -f "${index[0]}" ] || fail "the thesis run is not in the data home: $(find "$work/data")"
[ -d "$work/data/tintora/thesis/figures" ] || fail "no thesis figures in the data home"

# 4. Nothing written anywhere else.
snapshot >"$work/after"
diff "$work/before" "$work/after" || fail "the unpacked tree changed"
[ -z "$(find "$work/home" "$work/config" -mindepth 1)" ] ||
  fail "files outside the data home: $(find "$work/home" "$work/config" -mindepth 1)"
[ "$(source_runs)" = "$runs_before" ] ||
  fail "a thesis run went into the source tree"
echo "package $(basename "$deb"): lintian clean of errors; analyze and thesis ran from a read-only tree"
