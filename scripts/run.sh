#!/usr/bin/env bash
# Installs, builds and starts Tintora: the desktop window, or with --serve the service alone
# (http://127.0.0.1:8080/).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# The programs sit in build/ or, with CMake's default layout, in build/src/.
program() {
  if [ -x "build/$1" ]; then echo "build/$1"; else echo "build/src/$1"; fi
}

if [ "${1:-}" = "--serve" ]; then
  shift
  exec "$(program tintora)" serve "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: the desktop window needs one. Start the service alone with: scripts/run.sh --serve" >&2
  exit 1
fi
if [ ! -x "$(program tintora-desktop)" ]; then
  echo "tintora-desktop was not built (GTK 3 / WebKitGTK 4.1 missing?). Start the service alone with: scripts/run.sh --serve" >&2
  exit 1
fi
exec "$(program tintora-desktop)" "$@"
