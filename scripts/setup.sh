#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need;
# `setup.sh bench` also those that only the benchmarks use. A fast no-op
# when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-filesystem1.81-dev
  libcairo2-dev librsvg2-dev libpango1.0-dev libharfbuzz-dev libfreetype-dev libfontconfig-dev libicu-dev
  libkf5syntaxhighlighting-dev libzip-dev libzstd-dev zlib1g-dev libpugixml-dev libspng-dev libisal-dev libturbojpeg0-dev
  libtomlplusplus-dev libfmt-dev libtbb-dev libsdl2-dev libgtest-dev libgmock-dev
  libbenchmark-dev clang clang-format
  ffmpeg fonts-dejavu-core fonts-liberation2
  libx11-dev
  xvfb openbox xdotool imagemagick poppler-utils python3-websockets wrk pngcheck chromium time
)
# The best peer of bench/render_png.sh (bench/peer_render.py), for Debian's
# own python3.
if [ "${1:-}" = bench ]; then
  packages+=(python3-cairo python3-gi python3-gi-cairo gir1.2-pango-1.0 gir1.2-rsvg-2.0 valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
