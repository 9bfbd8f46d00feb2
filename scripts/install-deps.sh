#!/usr/bin/env bash
# Installs every package the build, the programs and the tests need. Safe to run again:
# packages already present are skipped, and apt is only asked when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libopencv-dev libtbb-dev libcpp-httplib-dev nlohmann-json3-dev
  libcairo2-dev libpango1.0-dev libqpdf-dev libsqlite3-dev libpq-dev liblcms2-dev zlib1g-dev libdeflate-dev libssl-dev
  libjpeg-dev libtiff-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  fonts-liberation2 fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql poppler-utils xvfb xauth x11-apps imagemagick xdotool
  chromium nodejs
  dpkg-dev lintian desktop-file-utils appstream man-db groff-base file librsvg2-bin
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ships with the nodejs package on some sources and separately on Debian's.
command -v npm >/dev/null 2>&1 || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq npm

# Browser tests drive the system's Chromium through playwright-core (no browser download).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$here/tests/browser/package.json" ] && [ ! -d "$here/tests/browser/node_modules/playwright-core" ]; then
  (cd "$here/tests/browser" && npm install --no-audit --no-fund --silent)
fi
