#!/usr/bin/env bash
# Times `render-png` (start-up and exit included) on the demo played twice
# (240 frames) and on the mixed scene of bench/mixed_scene.hpp (48 frames),
# on 1, 2, 4 and every thread, the median of three runs each; then prints
# the per-frame split between evaluation, drawing, PNG encoding and the
# file write, from bench_frame_stages.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
stages="$build/bench/bench_frame_stages"
cores=$(nproc)
runs=3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo is one JSON array whose first line opens it and whose last line
# closes it; its scenes listed twice make the long version.
demo=examples/demo/demo.json
body=$(sed -e '1d' -e '$d' "$demo")
printf '[\n%s,\n%s\n]\n' "$body" "$body" > "$work/demo_long.json"
"$stages" --write-mixed="$work" > /dev/null

thread_counts=$(printf '%s\n' 1 2 4 "$cores" | awk '!seen[$0]++')

# frames/s of one animation per thread count: the median of $runs runs.
time_runs() {
  local name=$1 json=$2 frames=$3
  local one=""
  for threads in $thread_counts; do
    local rates=()
    for ((r = 0; r < runs; r++)); do
      rm -rf "$work/out"
      local start end
      start=$(date +%s%N)
      QUILLMOTE_LOG=warn "$exe" render-png "$json" "$work/out" --threads "$threads" \
        --frames "$(seq -s, 0 $((frames - 1)))" > /dev/null
      end=$(date +%s%N)
      local written
      written=$(ls "$work/out" | wc -l)
      rates+=("$(awk -v n="$written" -v ns=$((end - start)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }')")
    done
    local median
    median=$(printf '%s\n' "${rates[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    [ -z "$one" ] && one=$median
    printf 'render-png %-5s %3d frames, --threads %-3s %7s frames/s (%s)  %.2f x one thread\n' \
      "$name" "$frames" "$threads" "$median" "${rates[*]}" "$(awk -v a="$median" -v b="$one" 'BEGIN { print a / b }')"
  done
}

time_runs demo "$work/demo_long.json" 240
time_runs mixed "$work/mixed.json" 48

# Per-frame cost of each stage, averaged over each animation's frames.
"$stages" --benchmark_filter='BM_stage_' --benchmark_min_time=0.5 2> /dev/null |
  awk '/^BM_stage_/ { printf "%-30s %8s %s per frame\n", $1, $2, $3 }'
