#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# build-package/tintora_<version>_<arch>.deb (install: sudo apt install ./build-package/tintora_*.deb).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/install-deps.sh
# A build of the programs alone: the package carries no tests or benchmarks.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINTORA_BUILD_TESTS=OFF \
  -DTINTORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)" --target package
ls -1 build-package/tintora_*.deb
