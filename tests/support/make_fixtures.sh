#!/usr/bin/env bash
# Regenerates static/READYTOTEST/1.png and 2.png (the README's example pair) from the synthetic
# weave of tests/support/weave.cpp.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
c++ -std=c++20 -O2 -I"$here/tests" "$here/tests/support/tools/make_fixtures.cpp" \
  "$here/tests/support/weave.cpp" $(pkg-config --cflags opencv4 | sed "s/-I/-isystem /g") $(pkg-config --libs opencv4) -o "$out/make_fixtures"
mkdir -p "$here/static/READYTOTEST"
"$out/make_fixtures" "$here/static/READYTOTEST"
