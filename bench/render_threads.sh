#!/usr/bin/env bash
# How `render-png` scales with threads on heavy and on light frames (the
# animations of bench/scaling_scenes.hpp): 24 frames of 20 000 rectangles,
# 24 frames of 300 text labels and 1000 frames of 60 nodes, each on one
# thread and on 8 (and on every processor when there are more), start-up and
# exit included. Per run the wall time and the processor time of the whole
# process (user + system, from /usr/bin/time); the median of $RUNS runs
# (default 3) by wall time. The speed-up is the one-thread wall time over
# this one; "cpu/wall" near the thread count means the threads work rather
# than wait. bench_render_threads draws the same frames in one process,
# without encoding and writing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
runs=${RUNS:-3}
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_render_threads" --write-scenes="$work"

thread_counts=$(printf '%s\n' 1 8 "$cores" | awk '!seen[$0]++')

# "wall user sys" of one run, in seconds.
one_run() {
  local json=$1 threads=$2
  rm -rf "$work/out"
  QUILLMOTE_LOG=warn /usr/bin/time -f '%e %U %S' -o "$work/time" \
    "$exe" render-png "$json" "$work/out" --threads "$threads" > /dev/null
  cat "$work/time"
}

for scene in rects labels light; do
  one=""
  for threads in $thread_counts; do
    results=()
    for ((r = 0; r < runs; r++)); do results+=("$(one_run "$work/$scene.json" "$threads")"); done
    read -r wall user sys < <(printf '%s\n' "${results[@]}" | sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }')
    [ -z "$one" ] && one=$wall
    awk -v s="$scene" -v t="$threads" -v w="$wall" -v u="$user" -v y="$sys" -v one="$one" 'BEGIN {
      printf "render-png %-6s --threads %-3s wall %6.2f s  cpu %6.2f s (user %.2f, sys %.2f)  cpu/wall %4.1f  %.2f x one thread\n",
        s, t, w, u + y, u, y, (u + y) / w, one / w }'
  done
done
