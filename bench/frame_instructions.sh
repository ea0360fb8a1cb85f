#!/usr/bin/env bash
# Instructions per frame of `render-png` on one thread, counted by callgrind
# (a busy machine does not blur them), split by library: cairo, pixman,
# ISA-L (isal), our own code (the executable and its modules), the C and
# C++ runtimes (libc), and everything else. Scenes: the mixed scene of
# bench/mixed_scene.hpp and the three of bench/scaling_scenes.hpp. Each is
# run twice, on its first frame alone and on the first N frames; the
# difference over N - 1 is a frame's steady cost, without start-up and the
# first frame's warm-up (fonts, pictures, modules).
#
#   bench/frame_instructions.sh [BUILD] [OTHER_EXE]
#
# With OTHER_EXE (such as a baseline's quillmote) both are counted, side by
# side, and their PNG files compared byte for byte. Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
other=${2:-}

if ! command -v valgrind > /dev/null; then
  echo "frame_instructions.sh: valgrind is missing" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_frame_stages" --write-mixed="$work" > /dev/null
"$build/bench/bench_render_threads" --write-scenes="$work"

# Self instructions of a callgrind output file summed by library:
# "cairo pixman isal ours libc other total". Object names are given once,
# at their first mention (ob= or cob=), and a call's cost line (after
# calls=) is the callee's inclusive cost, not this function's.
split_by_library() {
  awk '
    function named(s,   id, rest) {
      if (match(s, /^\([0-9]+\)/)) {
        id = substr(s, RSTART, RLENGTH); rest = substr(s, RLENGTH + 2)
        if (rest != "") name[id] = rest
        return name[id]
      }
      return s
    }
    function group(o) {
      if (o ~ /libcairo\./) return "cairo"
      if (o ~ /libpixman/) return "pixman"
      if (o ~ /libisal/) return "isal"
      if (o ~ /\/quillmote[^\/]*$/) return "ours"
      if (o ~ /\/(libc\.so|libstdc\+\+|libm\.so|libgcc_s|ld-linux)/) return "libc"
      return "other"
    }
    /^ob=/ { ob = named(substr($0, 4)); g = group(ob); next }
    /^cob=/ { named(substr($0, 5)); next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ { if (skip) { skip = 0; next } cost[g] += $2; total += $2; next }
    END { printf "%.0f %.0f %.0f %.0f %.0f %.0f %.0f\n", cost["cairo"], cost["pixman"], cost["isal"], cost["ours"], cost["libc"], cost["other"], total }
  ' "$1"
}

# "cairo pixman isal ours libc other total" of one run of `exe` over the
# frames 0 … n-1 of a scene, into directory out.
count_run() {
  local program=$1 json=$2 n=$3 out=$4
  rm -rf "$out"
  QUILLMOTE_LOG=warn valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
    "$program" render-png "$json" "$out" --threads 1 --frames "$(seq -s, 0 $((n - 1)))" > /dev/null 2>&1
  split_by_library "$work/cg.out"
  rm -f "$work"/cg.out*
}

# One line per program: a frame's millions of instructions by library.
per_frame() {
  local label=$1 program=$2 json=$3 n=$4 out=$5
  local one many
  one=$(count_run "$program" "$json" 1 "$work/one")
  many=$(count_run "$program" "$json" "$n" "$out")
  awk -v label="$label" -v n="$n" -v one="$one" -v many="$many" 'BEGIN {
    split(one, a, " "); split(many, b, " ")
    for (i = 1; i <= 7; i++) d[i] = (b[i] - a[i]) / (n - 1) / 1e6
    printf "  %-10s %8.2f M/frame  cairo %7.2f  pixman %7.2f  isal %6.2f  ours %6.2f  libc %6.2f  other %6.2f\n",
      label, d[7], d[1], d[2], d[3], d[4], d[5], d[6] }'
}

for entry in mixed:48 rects:8 labels:8 light:60; do
  scene=${entry%%:*}
  n=${entry##*:}
  echo "$scene, frames 1 … $((n - 1)) (one thread):"
  per_frame this "$exe" "$work/$scene.json" "$n" "$work/this-$scene"
  if [ -n "$other" ]; then
    per_frame other "$other" "$work/$scene.json" "$n" "$work/other-$scene"
    if diff -r "$work/this-$scene" "$work/other-$scene" > /dev/null; then
      echo "  PNG files: byte for byte the same"
    else
      echo "  PNG files: DIFFER"
    fi
  fi
done
