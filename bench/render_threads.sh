#!/usr/bin/env bash
# How `render-png` scales with threads on heavy and on light frames (the
# animations of bench/scaling_scenes.hpp): 24 frames of 20 000 rectangles,
# 24 frames of 300 text labels, 1000 frames of 60 nodes, and the 48 frames
# of the mixed scene of bench/render_png.sh (bench/mixed_scene.hpp), each on
# one thread and on 8 (and on every processor when there are more), start-up
# and exit included. Per run the wall time and the processor time of the
# whole process and its workers (user + system, from /usr/bin/time); the
# runs of one scene go round the thread counts $RUNS times (default 5), so
# that a change of the machine's load falls on every count alike, and each
# count's median wall time and median processor time are shown. "x one thread" is the one-thread
# wall time over this one (the speed-up); "cpu x" this processor time over
# the one-thread run's (1.00 when more threads cost nothing more);
# "cpu/wall" near the thread count means the threads work rather than wait.
# bench_render_threads draws the same frames in one process, without
# encoding and writing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
runs=${RUNS:-5}
cores=$(nproc)
scenes=${SCENES:-rects labels light mixed}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_render_threads" --write-scenes="$work"
"$build/bench/bench_frame_stages" --write-mixed="$work" > /dev/null

thread_counts=$(printf '%s\n' 1 8 "$cores" | awk '!seen[$0]++')

# "wall user sys" of one run, in seconds.
one_run() {
  local json=$1 threads=$2
  rm -rf "$work/out"
  QUILLMOTE_LOG=warn /usr/bin/time -f '%e %U %S' -o "$work/time" \
    "$exe" render-png "$json" "$work/out" --threads "$threads" > /dev/null
  cat "$work/time"
}

for scene in $scenes; do
  declare -A results=()
  for ((r = 0; r < runs; r++)); do
    for threads in $thread_counts; do
      results[$threads]+="$(one_run "$work/$scene.json" "$threads")"$'\n'
    done
  done
  one_wall="" one_cpu=""
  for threads in $thread_counts; do
    # The medians of the wall and of the processor time, each on its own
    # (with the user and system time of the run whose processor time it is).
    median() { sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
    wall=$(printf '%s' "${results[$threads]}" | awk '{ print $1 }' | median)
    read -r cpu user sys < <(printf '%s' "${results[$threads]}" | awk '{ print $2 + $3, $2, $3 }' | median)
    if [ -z "$one_wall" ]; then
      one_wall=$wall
      one_cpu=$cpu
    fi
    awk -v s="$scene" -v t="$threads" -v w="$wall" -v c="$cpu" -v u="$user" -v y="$sys" -v one="$one_wall" \
      -v onec="$one_cpu" 'BEGIN {
      printf "render-png %-6s --threads %-3s wall %6.2f s  cpu %6.2f s (user %.2f, sys %.2f)  cpu/wall %4.1f  %5.2f x one thread  cpu %4.2f x\n",
        s, t, w, c, u, y, c / w, one / w, c / onec }'
  done
  unset results
done
