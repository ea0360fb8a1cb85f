#!/usr/bin/env bash
# Times `render-png` on 240 frames of the demo played twice, with
# one thread, two threads and every core, and prints the per-frame split
# between evaluation, drawing and PNG encoding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
demo=examples/demo/demo.json
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo is one JSON array whose first line opens it and whose last line
# closes it; its scenes listed twice make the long version.
body=$(sed -e '1d' -e '$d' "$demo")
printf '[\n%s,\n%s\n]\n' "$body" "$body" > "$work/long.json"

declare -A fps
for threads in 1 2 "$cores"; do
  [ -n "${fps[$threads]:-}" ] && continue
  rm -rf "$work/out"
  start=$(date +%s%N)
  QUILLMOTE_LOG=warn "$exe" render-png "$work/long.json" "$work/out" --threads "$threads" \
    --frames "$(seq -s, 0 239)" >/dev/null
  end=$(date +%s%N)
  frames=$(ls "$work/out" | wc -l)
  fps[$threads]=$(awk -v n="$frames" -v ns=$((end - start)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }')
  printf 'render-png %d frames, --threads %-3s %7s frames/s\n' "$frames" "$threads" "${fps[$threads]}"
done
awk -v one="${fps[1]}" -v all="${fps[$cores]}" -v cores="$cores" 'BEGIN {
  printf "all %d cores: %.2f x the one-thread rate (target >= %.1f)\n", cores, all / one, 0.7 * cores
}'

# Per-frame cost of each stage, averaged over the demo's frames.
if [ -x "$build/bench/bench_frame_stages" ]; then
  "$build/bench/bench_frame_stages" --benchmark_filter='BM_stage_' --benchmark_min_time=0.5 2>/dev/null |
    awk '/^BM_stage_/ { printf "%-28s %s %s per frame\n", $1, $2, $3 }'
fi
