#!/usr/bin/env bash
# The fixed costs of a run in instructions, which a busy machine does not
# blur: `quillmote --help` and each stage of bench_startup's cold child
# (bench/startup.cpp) on one thread and on eight, counted by callgrind
# (all threads of a stage together). Then bench_startup itself for the
# wall-clock times. Skips the counts when valgrind is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
startup="$build/bench/bench_startup"
stages="$build/bench/bench_frame_stages"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$stages" --write-mixed="$work" > /dev/null

# Millions of instructions in each callgrind dump of a run: "name count".
dump_counts() {
  for f in "$work"/cg.out.*; do
    local name count
    name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    [ -z "$name" ] && name=exit
    count=$(sed -n 's/^summary: //p' "$f")
    printf '%s %s\n' "${f##*.}" "$name $count"
  done | sort -n | awk '$2 != "between" { printf "  %-14s %8.1f M\n", $2, $3 / 1e6 }'
  rm -f "$work"/cg.out*
}

if command -v valgrind > /dev/null; then
  echo "instructions, quillmote --help:"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$exe" --help > /dev/null 2> /dev/null
  printf '  %-14s %8.1f M\n' total "$(awk '/^summary:/ { print $2 / 1e6 }' "$work/cg.out")"
  rm -f "$work"/cg.out*
  for threads in 1 8; do
    echo "instructions, stages of a cold run on $threads thread(s):"
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --separate-threads=no \
      "$startup" --child=stages --threads="$threads" --scene="$work" > /dev/null 2> /dev/null
    dump_counts
  done
fi

"$startup" --benchmark_counters_tabular=true
