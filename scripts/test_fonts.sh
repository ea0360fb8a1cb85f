#!/usr/bin/env bash
# Fetches the Debian font packages that the tests of real fonts use and
# unpacks their fonts into DIR (nothing is installed: the fonts reach only
# the tests that name them, through a font directory or a fontconfig
# configuration of their own). A fast no-op when DIR holds them already.
#
#   scripts/test_fonts.sh build/test-fonts
#
# DIR then holds the packages' usr/share/fonts tree (for example
# DIR/truetype/noto/NotoColorEmoji.ttf) and, in DIR/packages, the name and
# version of each package it came from.
set -euo pipefail

dir=${1:?usage: test_fonts.sh DIR}
packages=(fonts-noto-color-emoji fonts-noto-core fonts-noto-cjk fonts-inter)

if [ -f "$dir/packages" ] && [ "$(cut -f1 "$dir/packages" | tr '\n' ' ')" = "${packages[*]} " ]; then
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmote-test-fonts.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/root"

download() { (cd "$work/debs" && apt-get download -q "${packages[@]}" >/dev/null 2>&1); }
if ! download; then
  # A machine whose package lists were never read (or are stale) knows no
  # candidates: read them once, as the set-up would.
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -q >/dev/null
  elif command -v sudo >/dev/null; then
    sudo apt-get update -q >/dev/null
  fi
  download || { echo "test_fonts: cannot download ${packages[*]} (apt-get download)" >&2; exit 1; }
fi

: >"$work/packages"
for p in "${packages[@]}"; do
  deb=$(ls "$work/debs/${p}_"*.deb)
  dpkg-deb -x "$deb" "$work/root"
  printf '%s\t%s\n' "$p" "$(dpkg-deb -f "$deb" Version)" >>"$work/packages"
done
mv "$work/root/usr/share/fonts" "$work/fonts"
mv "$work/packages" "$work/fonts/packages"

# Whole or not at all: the tree appears under its name only once complete.
mkdir -p "$(dirname "$dir")"
rm -rf "$dir.old"
[ -e "$dir" ] && mv "$dir" "$dir.old"
mv "$work/fonts" "$dir"
rm -rf "$dir.old"
