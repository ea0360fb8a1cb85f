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
  xvfb openbox xdotool imagemagick poppler-utils qpdf python3-websockets wrk pngcheck chromium time
)
# The best peer of bench/render_png.sh (bench/peer_render.py), for Debian's
# own python3.
if [ "${1:-}" = bench ]; then
  packages+=(python3-cairo python3-gi python3-gi-cairo gir1.2-pango-1.0 gir1.2-rsvg-2.0 valgrind)
fi

# One question to dpkg for all of them: each call reads its whole status
# database. It names only the packages it knows (in its own order) and exits
# non-zero when one is unknown, so a package it does not list, or lists in
# another state (removed, configuration files only), is missing.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  if [ -n "$name" ] && [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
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
