#!/usr/bin/env bash
# Renders the demo animation to PNG frames and to an mp4 under out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
animation=examples/demo/demo.json
out=out/demo

rm -rf "$out/frames"
mkdir -p "$out"
# Per-frame log lines would drown the summary.
export QUILLMOTE_LOG=${QUILLMOTE_LOG:-warn}
"$exe" render-png "$animation" "$out/frames"
"$exe" render-video "$animation" "$out/demo.mp4"
echo "demo: $(ls "$out/frames" | wc -l) frames in $out/frames/, video at $out/demo.mp4"
