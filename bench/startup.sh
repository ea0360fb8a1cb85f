#!/usr/bin/env bash
# The fixed costs of a run in instructions, which a busy machine does not
# blur: `quillmote --help`, a render-png of one 8x8 frame (also with a font
# directory of 284 fonts) and each stage
# of bench_startup's cold child (bench/startup.cpp) on one thread and on
# eight, counted by callgrind (all threads of a stage together); the
# dynamic loader's relocation counts. Then bench_startup itself for the
# wall-clock times. Skips the instruction counts when valgrind is missing.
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
  echo "instructions, render-png of one 8x8 frame:"
  cat > "$work/tiny.json" << 'EOF'
{"scene": {"frames": 1, "fill_color": "white", "width": 8, "height": 8, "children": [1]},
 "nodes": [{"id": 1, "kind": "rect", "x": 1, "y": 1, "width": 4, "height": 4, "z_level": 0,
            "fill_color": "red", "stroke_color": "", "stroke_width": 0, "alpha": 1}]}
EOF
  QUILLMOTE_LOG=warn valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
    "$exe" render-png "$work/tiny.json" "$work/tiny" > /dev/null 2> /dev/null
  printf '  %-14s %8.1f M\n' total "$(awk '/^summary:/ { print $2 / 1e6 }' "$work/cg.out")"
  rm -f "$work"/cg.out*
  # The same with a font directory of 284 files (copies of the installed
  # fonts), which render-png loads before its frames.
  mkdir -p "$work/fonts"
  i=0
  while [ "$i" -lt 284 ]; do
    for f in $(find /usr/share/fonts -name '*.ttf' -o -name '*.otf' | sort); do
      [ "$i" -ge 284 ] && break
      cp "$f" "$work/fonts/$i-$(basename "$f")"
      i=$((i + 1))
    done
  done
  echo "instructions, render-png of one 8x8 frame with --font-dir of 284 fonts:"
  QUILLMOTE_LOG=warn valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
    "$exe" render-png --font-dir "$work/fonts" "$work/tiny.json" "$work/tiny" > /dev/null 2> /dev/null
  printf '  %-14s %8.1f M\n' total "$(awk '/^summary:/ { print $2 / 1e6 }' "$work/cg.out")"
  rm -f "$work"/cg.out*
  for threads in 1 8; do
    echo "instructions, stages of a cold run on $threads thread(s):"
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --separate-threads=no \
      "$startup" --child=stages --threads="$threads" --scene="$work" > /dev/null 2> /dev/null
    dump_counts
  done
fi

# The link flags of the top CMakeLists.txt and src/app/CMakeLists.txt aim
# at these: symbol look-ups (the executable's and every library's) and
# relative relocations.
echo "the dynamic loader's relocations, quillmote --help:"
LD_DEBUG=statistics "$exe" --help 2>&1 > /dev/null | sed -n 's/^ *[0-9]*:[[:space:]]*\(number of .*\)/  \1/p'

"$startup" --benchmark_counters_tabular=true
