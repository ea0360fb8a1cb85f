#!/usr/bin/env bash
# Times `render-pdf` on 240 frames of the demo played twice and
# prints the document's size and page count. bench_pdf measures the PDF
# back end itself, also with a picture on every page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
demo=examples/demo/demo.json

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demo is one JSON array whose first line opens it and whose last line
# closes it; its scenes listed twice make the long version.
body=$(sed -e '1d' -e '$d' "$demo")
printf '[\n%s,\n%s\n]\n' "$body" "$body" > "$work/long.json"

best=""
for run in 1 2 3; do
  start=$(date +%s%N)
  QUILLMOTE_LOG=warn "$exe" render-pdf "$work/long.json" "$work/long.pdf" --frames "$(seq -s, 0 239)" >/dev/null
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
bytes=$(stat -c %s "$work/long.pdf")
pages=$(pdfinfo "$work/long.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
printf 'render-pdf %s pages in %d ms (best of 3), %d kB\n' "${pages:-?}" "$best" $((bytes / 1024))
