#!/usr/bin/env bash
# Text-heavy runs of `render-png` (and one of `render-pdf`), start-up and exit
# included: the wall time and the peak resident memory of each, from the
# kernel's accounting of the finished child (getrusage). The animations come
# from bench/text_scenes.py: 20 frames of 100 KB of text each, a 24 KB
# typewriter reveal over 200 frames, one 1 MB text, 2.2 MB of highlighted
# code, 24 frames of 300 labels, columns of 100, 1 000 and 2 000 texts, and
# 20 frames each of characters that fall back to other fonts and of emoji,
# with the installed fonts and with the tests' real fonts (Noto, Noto CJK,
# Noto Color Emoji, Inter: scripts/test_fonts.sh fetches them into FONTS,
# build/test-fonts by default) as a font directory. The runs that scale with
# threads go on one thread and on eight.
#
#   bench/text_runs.sh [BUILD_DIR]    (BUILD_DIR/quillmote is timed)
#   QM_BENCH_FONTS=FONTS bench/text_runs.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
fonts=${QM_BENCH_FONTS:-build/test-fonts}
scripts/test_fonts.sh "$fonts"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/text_scenes.py "$work"

# Runs the command and prints "<seconds> <peak MiB> <status>".
measure() {
  python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
seconds = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{seconds:.2f} {peak:.0f} {status}")
EOF
}

# run NAME THREADS [ARGS...]; LABEL (default NAME) names the line.
run() {
  local name=$1 threads=$2 label=${LABEL:-$1}
  shift 2
  rm -rf "$work/out"
  read -r seconds mib status < <(QUILLMOTE_LOG=error measure "$exe" render-png "$work/$name.json" "$work/out" \
    --threads "$threads" "$@")
  local shown="ok"
  [ "$status" = 0 ] || shown="failed (status $status)"
  printf '%-16s --threads %-2s %7s s %6s MiB peak  %s\n' "$label" "$threads" "$seconds" "$mib" "$shown"
}

for threads in 1 8; do run texts_100k "$threads"; done
for threads in 1 8; do run typewriter "$threads"; done
run text_1m 8
run code_2m 8
for threads in 1 8; do run labels "$threads"; done
for n in 100 1000 2000; do run "column_$n" 1; done
for name in fallback emoji; do
  run "$name" 1
  LABEL="$name+fonts" run "$name" 1 --font-dir "$fonts"
done

rm -f "$work/typewriter.pdf"
read -r seconds mib status < <(QUILLMOTE_LOG=error measure "$exe" render-pdf "$work/typewriter.json" \
  "$work/typewriter.pdf")
printf '%-16s render-pdf  %7s s %6s MiB peak  status %s\n' typewriter "$seconds" "$mib" "$status"
