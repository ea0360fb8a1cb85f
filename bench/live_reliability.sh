#!/usr/bin/env bash
# Time and the server's peak memory (maximum resident set) for the scene
# scripts that once held the project server: an export script that writes
# 1 GiB to each output stream, scripts (live and export) that exit while a
# child they started holds their output, live runs whose animation file is
# a FIFO or a link to /dev/zero, a live run that prints one line of
# 100 MiB, live runs that print 1.5 GiB without a line feed to one and to
# three editors that read nothing for 10 s and then everything (with the
# server's resident memory at the end of the 10 s), and a live run whose
# (valid) animation file is larger than the server reads.
# Each case runs against a fresh `quillmote open` and prints "<case>:
# <seconds> s, <MiB> MiB server peak, <what came back>" (for a live run
# with the server's CPU time).
#
#   bash bench/live_reliability.sh build [path/to/quillmote] [case ...]
#
# Given case names, only those cases run.
#
# The scripts run through the stand-in authoring package of
# tests/fixtures/python; the project lives in a private temporary
# directory that is removed again.
set -euo pipefail
build=${1:-build}
bin=$(realpath "${2:-$build/quillmote}")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-live-reliability-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -9 "$server_pid" 2>/dev/null || true
  # What the scripts left running, where a build lets it outlive the run.
  [ -f "$work/leftovers" ] && kill -9 $(cat "$work/leftovers") 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

proj=$work/proj
mkdir -p "$proj/scenes" "$work/web" "$work/tmp"
echo "fps = 24" >"$proj/quillmote.toml"
echo "<html></html>" >"$work/web/index.html"
scene='with Scene(frames=2, width=40, height=30, cues=[0]):
    rect()'

cat >"$proj/scenes/loud.py" <<'EOF'
import sys
chunk = "x" * (1 << 20)
for _ in range(1024):
    sys.stdout.write(chunk)
    sys.stderr.write(chunk)
sys.exit(1)
EOF
printf 'import subprocess\nchild = subprocess.Popen(["sleep", "600"])\nopen("%s", "a").write("%%d\\n" %% child.pid)\n%s\n' \
  "$work/leftovers" "$scene" >"$proj/scenes/leaves.py"
printf 'import os, sys\nos.mkfifo(sys.argv[-2])\nos._exit(0)\n' >"$proj/scenes/fifo.py"
printf 'import os, sys\nos.symlink("/dev/zero", sys.argv[-2])\nos._exit(0)\n' >"$proj/scenes/zero.py"
printf 'import sys\nsys.stdout.write("y" * (100 << 20) + "\\n")\n%s\n' "$scene" >"$proj/scenes/long_line.py"
cat >"$proj/scenes/no_line_feed.py" <<'EOF'
import sys
chunk = "z" * (1 << 20)
for _ in range(1536):
    sys.stdout.write(chunk)
EOF
printf '%s\n' "$scene" >>"$proj/scenes/no_line_feed.py"
# 300 MiB of valid JSON: one rectangle, and 300 MiB of blanks.
cat >"$proj/scenes/huge_animation.py" <<'EOF'
import sys
with open(sys.argv[-2], "w") as f:
    f.write('{"scene": {"frames": 1, "fill_color": "black", "width": 16, "height": 16, "children": [1]},'
            ' "nodes": [{"kind": "rect", "x": 0, "y": 0, "width": 4, "height": 4, "z_level": 0,'
            ' "fill_color": "red", "stroke_color": "", "stroke_width": 0, "alpha": 1, "id": 1}]}')
    for _ in range(300):
        f.write(" " * (1 << 20))
sys.exit(0)
EOF
echo '{"scene_files":["scenes/loud.py"]}' >"$proj/loud.qmsq"
echo '{"scene_files":["scenes/leaves.py"]}' >"$proj/leaves.qmsq"

# A live run over the WebSocket (kind "ws", script path), the same run on N
# connections at once that read nothing for 10 s (kind "slowN"), or a PDF
# export (kind "pdf", sequence path); prints seconds and what came back,
# or gives up after 60 s (300 s for "slowN").
cat >"$work/client.py" <<'EOF'
import http.client, json, os, sys, time
from process_stats import cpu_seconds, rss_mib
from ws_client import read_message, start_run
port, token, kind, target, pid = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
start = time.monotonic()
def gave_up(*_):
    print("%.2f no answer within the time" % (time.monotonic() - start))
    sys.stdout.flush()
    os._exit(0)
import signal
signal.signal(signal.SIGALRM, gave_up)
signal.alarm(300 if kind.startswith("slow") else 60)
if kind == "pdf":
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    body = json.dumps({"seq_path": target, "filename": "x", "fps": 1, "frame_selection": "cue_frames"})
    c.request("POST", "/export-pdf?token=" + token, body, {"Content-Type": "application/json"})
    r = c.getresponse()
    text = r.read()
    print("%.2f status %d, %d bytes" % (time.monotonic() - start, r.status, len(text)))
    sys.exit(0)
def connect():
    return start_run(port, token, target)
# Output messages, the largest, the bytes of their text, the other
# messages (shortened) and the done message.
def until_done(f):
    outputs = biggest = text = 0
    others = []
    while True:
        m = read_message(f)
        if m.startswith(b'{"type":"output"'):
            outputs += 1
            biggest = max(biggest, len(m))
            text += len(m) - 27  # {"type":"output","text":""} around text without escapes
        elif m.startswith(b'{"type":"done"'):
            return outputs, biggest, text, others, m.decode()
        else:
            others.append(m[:160].decode())
connections = [connect() for _ in range(int(kind[4:]) if kind.startswith("slow") else 1)]
held = ""
if kind.startswith("slow"):
    time.sleep(10)
    held = ", %d MiB resident after 10 s of not reading" % rss_mib(pid)
results = [until_done(f) for s, f in connections]
held += ", server CPU %.1f s" % cpu_seconds(pid)
outputs, biggest, text, others, done = results[0]
each = "" if len(results) == 1 else ", the same on all %d: %s" % (len(results), all(r[2] == text for r in results))
print("%.2f %d output message(s), largest %d bytes, %d bytes of text%s%s, %s%s" %
      (time.monotonic() - start, outputs, biggest, text, each, held, "".join(o + " " for o in others), done))
EOF

shift $(($# < 2 ? $# : 2))
wanted=" $* "
run() {
  local name=$1 kind=$2 target=$3
  if [ "$wanted" != "  " ] && [[ "$wanted" != *" $name "* ]]; then return; fi
  QUILLMOTE_WEB_DIST=$work/web QUILLMOTE_LOG=off TMPDIR=$work/tmp PYTHONPATH=$here/tests/fixtures/python \
    "$bin" open "$proj" -p 0 --token bench >"$work/out" 2>&1 &
  server_pid=$!
  local port=
  for _ in $(seq 1 600); do
    port=$(sed -n 's/.*http:\/\/localhost:\([0-9]*\)\/.*/\1/p' "$work/out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  read -r secs rest < <(PYTHONPATH=$here/bench python3 "$work/client.py" "$port" bench "$kind" "$target" "$server_pid")
  local kib
  kib=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
  printf '%s: %s s, %d MiB server peak, %s\n' "$name" "$secs" $((kib / 1024)) "$rest"
  kill -9 "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

run export-1GiB-on-each-stream pdf loud.qmsq
run export-child-holds-stdout pdf leaves.qmsq
run live-child-holds-stdout ws scenes/leaves.py
run live-animation-file-fifo ws scenes/fifo.py
run live-animation-file-dev-zero ws scenes/zero.py
run live-100MiB-line ws scenes/long_line.py
run live-1.5GiB-no-line-feed-1-slow-editor slow1 scenes/no_line_feed.py
run live-1.5GiB-no-line-feed-3-slow-editors slow3 scenes/no_line_feed.py
run live-300MiB-animation ws scenes/huge_animation.py
