#!/usr/bin/env bash
# Frames per second handed to the encoder: /export-seq-video of `quillmote
# open` (frames on the process-wide data-parallel pool) against
# `render-video` (a pool of its own), both on every core, on the demo played
# four times over (672 frames of 1920 × 1080). A stand-in ffmpeg notes when
# it is started and encodes nothing, so only the rendering counts; the
# export's own python3 run and render-video's start-up are timed apart and
# taken off. Each export has a server of its own, so its caches are as cold
# as those of a render-video run. Best of five runs each, taken in turns;
# the ratio should be at least 0.9.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
exe="$(cd "$build" && pwd)/quillmote"
runs=${EXPORT_BENCH_RUNS:-5}

tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/bin" "$tmp/proj" "$tmp/tmp"
cat >"$tmp/bin/ffmpeg" <<'SH'
#!/bin/sh
[ "$1" = "-version" ] && exit 0
date +%s%N > "$(dirname "$0")/started"
exit 0
SH
chmod +x "$tmp/bin/ffmpeg"
python=$(command -v python3)
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
ln -s "$python" "$tmp/bin/python3"
export PATH="$tmp/bin:$PATH" TMPDIR="$tmp/tmp" QUILLMOTE_LOG=warn NO_COLOR=1
export QUILLMOTE_WEB_DIST="$repo/tests/fixtures/web"
export PYTHONPATH="$repo/tests/fixtures/python"

# The demo's scenes four times over, its image by an absolute path.
body=$(sed -e '1d' -e '$d' -e "s#\"examples/demo/quill.svg\"#\"$repo/examples/demo/quill.svg\"#" \
  "$repo/examples/demo/demo.json")
printf '[\n%s,\n%s,\n%s,\n%s\n]\n' "$body" "$body" "$body" "$body" >"$tmp/long.json"
frames=$(python3 -c 'import json,sys; print(sum(s["scene"]["frames"] for s in json.load(open(sys.argv[1]))))' \
  "$tmp/long.json")

echo 'fps = 24' >"$tmp/proj/quillmote.toml"
echo "ANIMATION_JSON = open('$tmp/long.json').read()" >"$tmp/proj/demo.py"
echo '{"scene_files":["demo.py"]}' >"$tmp/proj/demo.qmsq"

now() { date +%s%N; }

# The python3 run of the export alone.
start=$(now)
(cd "$tmp/proj" && python3 -m quillmote demo.py "$tmp/run.json" 24)
python_ns=$(($(now) - start))

# A server of its own for every export, so that each starts with the caches
# as cold as a render-video run has them.
start_server() {
  QUILLMOTE_LOG=info "$exe" open "$tmp/proj" -p 0 --token bench >"$tmp/out" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q "listening at http://localhost:" "$tmp/out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/out" >&2; exit 1; }
    sleep 0.1
  done
  port=$(grep -o 'listening at http://localhost:[0-9]*' "$tmp/out" | grep -o '[0-9]*$' || true)
  [ -n "$port" ] || { echo "export_video: the server did not start" >&2; exit 1; }
}
stop_server() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# Nanoseconds from the request to the ffmpeg event; fails unless every
# frame was reported and the export ended with its done event.
export_ns() {
  python3 - "$port" "$frames" <<'PY'
import http.client, json, sys, time
port, frames = int(sys.argv[1]), int(sys.argv[2])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
body = json.dumps({"seq_path": "demo.qmsq", "filename": "bench.mp4"})
start = time.monotonic_ns()
c.request("POST", "/export-seq-video?token=bench", body=body, headers={"Content-Type": "application/json"})
r = c.getresponse()
progress, ffmpeg, final = 0, None, None
for line in r:
    if not line.startswith(b"data: "):
        continue
    event = json.loads(line[6:])
    if event["type"] == "progress":
        progress += 1
    elif event["type"] == "ffmpeg":
        ffmpeg = time.monotonic_ns()
    else:
        final = event
        break
if progress != frames or ffmpeg is None or final is None or final["type"] != "done":
    sys.exit("export_video: unexpected events: %d progress, final %r" % (progress, final))
print(ffmpeg - start)
PY
}

# Nanoseconds from the start of render-video to its ffmpeg.
cli_ns() {
  rm -f "$tmp/bin/started"
  local start
  start=$(now)
  "$exe" render-video "$1" "$tmp/cli.mp4" >/dev/null
  echo $(($(cat "$tmp/bin/started") - start))
}

# render-video's own start-up (fonts, process), taken from a one-frame run
# and taken off its times below.
python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))[:1]; d[0]["scene"]["frames"]=1; json.dump(d,open(sys.argv[2],"w"))' \
  "$tmp/long.json" "$tmp/one.json"
startup_ns=$(for _ in 1 2 3; do cli_ns "$tmp/one.json"; done | sort -n | head -1)

rate() { awk -v n="$frames" -v ns="$1" 'BEGIN { printf "%.1f", n / (ns / 1e9) }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }

best_cli=0
best_cli_raw=0
best_export=0
for _ in $(seq "$runs"); do
  ns=$(cli_ns "$tmp/long.json")
  best_cli_raw=$(best "$best_cli_raw" "$(rate "$ns")")
  best_cli=$(best "$best_cli" "$(rate $((ns - startup_ns)))")
  start_server
  ns=$(export_ns)
  stop_server
  best_export=$(best "$best_export" "$(rate $((ns - python_ns)))")
done

printf 'render-video      %d frames on %d cores: %7.1f frames/s to the encoder (%.1f before its start-up of %d ms is taken off)\n' \
  "$frames" "$(nproc)" "$best_cli" "$best_cli_raw" $((startup_ns / 1000000))
printf '/export-seq-video %d frames on %d cores: %7.1f frames/s to the encoder (after its python3 run of %d ms)\n' \
  "$frames" "$(nproc)" "$best_export" $((python_ns / 1000000))
awk -v e="$best_export" -v c="$best_cli" 'BEGIN { printf "export / render-video: %.2f (target >= 0.9)\n", e / c }'
