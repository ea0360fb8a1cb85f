#!/usr/bin/env bash
# Times `render-png` (start-up and exit included) on the demo played twice
# (240 frames) and on the mixed scene of bench/mixed_scene.hpp (48 frames),
# on 1, 2, 4 and every thread, the median of three runs each. Then the mixed
# scene side by side with the best peer (bench/peer_render.py: pycairo,
# PangoCairo and librsvg, one process per core), 48 and 240 frames (the 48
# five times over) on one thread, on eight and on every one, the two
# programs' runs interleaved and the median of each taken; one frame alone,
# eight frames on eight threads and `quillmote --help`, the median of many
# runs. Last, the per-frame split between evaluation, drawing, PNG encoding
# and the file write, from bench_frame_stages.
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

# Times come from the shell's own clock ($EPOCHREALTIME, microseconds): a
# `date` started around every run would add its own start (several ms).

# frames/s of one animation per thread count: the median of $runs runs.
time_runs() {
  local name=$1 json=$2 frames=$3
  local one=""
  for threads in $thread_counts; do
    local rates=()
    for ((r = 0; r < runs; r++)); do
      rm -rf "$work/out"
      local start end
      start=${EPOCHREALTIME/[.,]/}000
      QUILLMOTE_LOG=warn "$exe" render-png "$json" "$work/out" --threads "$threads" \
        --frames "$(seq -s, 0 $((frames - 1)))" > /dev/null
      end=${EPOCHREALTIME/[.,]/}000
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

# Wall time of a command in milliseconds.
wall_ms() {
  local start end
  start=${EPOCHREALTIME/[.,]/}000
  "$@" > /dev/null 2>&1
  end=${EPOCHREALTIME/[.,]/}000
  awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e6 }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# 0 … 47, repeated until `count` entries.
mixed_frames() {
  local count=$1
  seq 0 $((count - 1)) | awk '{ printf "%s%d", (NR > 1 ? "," : ""), $1 % 48 }'
}

ours() { QUILLMOTE_LOG=warn "$exe" render-png "$work/mixed.json" "$work/out" --threads "$2" --frames "$1"; }

peer_py=/usr/bin/python3
peer_check='import cairo, gi
gi.require_version("PangoCairo", "1.0"); gi.require_version("Rsvg", "2.0")
from gi.repository import PangoCairo, Rsvg'
if "$peer_py" -c "$peer_check" 2> /dev/null; then
  peer() { "$peer_py" bench/peer_render.py "$work/mixed.json" "$work/peer_out" "$1" "$2"; }
  # One thread, eight (the count the figures are quoted for) and every one.
  side_by_side=$(printf '%s\n' 1 8 "$cores" | awk '!seen[$0]++')
  for count in 48 240; do
    for threads in $side_by_side; do
      list=$(mixed_frames "$count")
      ours_ms=() peer_ms=()
      for ((r = 0; r < runs; r++)); do
        rm -rf "$work/out" "$work/peer_out"
        ours_ms+=("$(wall_ms ours "$list" "$threads")")
        peer_ms+=("$(wall_ms peer "$list" "$threads")")
      done
      a=$(median "${ours_ms[@]}") b=$(median "${peer_ms[@]}")
      awk -v n="$count" -v t="$threads" -v a="$a" -v b="$b" 'BEGIN {
        printf "mixed %3d frames on %2d thread(s): quillmote %6.1f frames/s, peer %6.1f frames/s: %.2f x\n",
          n, t, n / (a / 1000), n / (b / 1000), b / a }'
    done
  done
else
  echo "peer: skipped ($peer_py lacks pycairo, PangoCairo or librsvg: scripts/setup.sh bench installs them)"
fi

one=() eight=() help=() nothing=()
for ((r = 0; r < 9; r++)); do
  rm -rf "$work/out"
  one+=("$(wall_ms ours 0 1)")
  rm -rf "$work/out"
  eight+=("$(wall_ms ours "$(mixed_frames 8)" 8)")
done
# /bin/true beside --help: what starting any program costs from this shell.
for ((r = 0; r < 21; r++)); do
  help+=("$(wall_ms "$exe" --help)")
  nothing+=("$(wall_ms /bin/true)")
done
echo "one mixed frame alone: $(median "${one[@]}") ms; 8 frames on 8 threads: $(median "${eight[@]}") ms;" \
  "quillmote --help: $(median "${help[@]}") ms, /bin/true: $(median "${nothing[@]}") ms (medians)"

# Per-frame cost of each stage, averaged over each animation's frames.
"$stages" --benchmark_filter='BM_stage_' --benchmark_min_time=0.5 2> /dev/null |
  awk '/^BM_stage_/ { printf "%-30s %8s %s per frame\n", $1, $2, $3 }'
