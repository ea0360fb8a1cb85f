#!/usr/bin/env bash
# Time and the server's peak memory (maximum resident set) for the scene
# scripts that once held the project server: an export script that writes
# 1 GiB to each output stream, scripts (live and export) that exit while a
# child they started holds their output, live runs whose animation file is
# a FIFO or a link to /dev/zero, and a live run that prints one line of
# 100 MiB. Each case runs against a fresh `quillmote open` and prints
# "<case>: <seconds> s, <MiB> MiB server peak, <what came back>".
#
#   bash bench/live_reliability.sh build [path/to/quillmote]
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
echo '{"scene_files":["scenes/loud.py"]}' >"$proj/loud.qmsq"
echo '{"scene_files":["scenes/leaves.py"]}' >"$proj/leaves.qmsq"

# A live run over the WebSocket (kind "ws", script path) or a PDF export
# (kind "pdf", sequence path); prints seconds and what came back, or gives
# up after 60 s.
cat >"$work/client.py" <<'EOF'
import base64, http.client, json, os, socket, struct, sys, time
port, token, kind, target = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
start = time.monotonic()
def gave_up(*_):
    print("%.2f no answer within 60 s" % (time.monotonic() - start))
    sys.stdout.flush()
    os._exit(0)
import signal
signal.signal(signal.SIGALRM, gave_up)
signal.alarm(60)
if kind == "pdf":
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    body = json.dumps({"seq_path": target, "filename": "x", "fps": 1, "frame_selection": "cue_frames"})
    c.request("POST", "/export-pdf?token=" + token, body, {"Content-Type": "application/json"})
    r = c.getresponse()
    text = r.read()
    print("%.2f status %d, %d bytes" % (time.monotonic() - start, r.status, len(text)))
    sys.exit(0)
s = socket.create_connection(("127.0.0.1", port))
key = base64.b64encode(os.urandom(16)).decode()
s.sendall(("GET /ws?token=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (token, key)).encode())
f = s.makefile("rb")
while f.readline() not in (b"\r\n", b""):
    pass
def read_message():
    b0, b1 = f.read(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", f.read(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", f.read(8))[0]
    return f.read(n)
read_message()  # the config message
payload = json.dumps({"type": "run", "path": target}).encode()
mask = os.urandom(4)
s.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))
outputs = biggest = 0
while True:
    m = read_message()
    if m.startswith(b'{"type":"output"'):
        outputs += 1
        biggest = max(biggest, len(m))
    elif m.startswith(b'{"type":"done"'):
        print("%.2f %d output message(s), largest %d bytes, %s" %
              (time.monotonic() - start, outputs, biggest, m.decode()))
        break
EOF

run() {
  local name=$1 kind=$2 target=$3
  QUILLMOTE_WEB_DIST=$work/web QUILLMOTE_LOG=off TMPDIR=$work/tmp PYTHONPATH=$here/tests/fixtures/python \
    "$bin" open "$proj" -p 0 --token bench >"$work/out" 2>&1 &
  server_pid=$!
  local port=
  for _ in $(seq 1 600); do
    port=$(sed -n 's/.*http:\/\/localhost:\([0-9]*\)\/.*/\1/p' "$work/out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  read -r secs rest < <(python3 "$work/client.py" "$port" bench "$kind" "$target")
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
