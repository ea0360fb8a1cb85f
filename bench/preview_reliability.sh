#!/usr/bin/env bash
# Time and the server's peak memory (maximum resident set) for the preview
# ranges that once held the project server: a GET /frames over 4·10⁹ frames
# of a 32×32 scene stopped by POST /cancel-frames after two seconds, the
# same range left to run into the answer budget, and a range (of /frames
# and of /trees) whose client goes away (resets the connection) after two
# seconds. After each case
# the server's CPU time over the next two seconds shows whether the work
# stopped. Each case runs against a fresh `quillmote open` and prints
# "<case>: <seconds> s, <MiB> MiB server peak, <CPU s after>, <what came back>".
#
#   bash bench/preview_reliability.sh build [path/to/quillmote]
#
# The animation comes from a live run of a stand-in script (the authoring
# package of tests/fixtures/python); the project lives in a private
# temporary directory that is removed again.
set -euo pipefail
build=${1:-build}
bin=$(realpath "${2:-$build/quillmote}")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-preview-reliability-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -9 "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

proj=$work/proj
mkdir -p "$proj/scenes" "$work/web" "$work/tmp"
echo "fps = 24" >"$proj/quillmote.toml"
echo "<html></html>" >"$work/web/index.html"
printf 'with Scene(frames=4000000000, width=32, height=32):\n    rect()\n' >"$proj/scenes/long.py"

cat >"$work/client.py" <<'EOF2'
import http.client, os, socket, struct, sys, threading, time
from ws_client import read_message, start_run
port, token, pid, case = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]

def cpu_seconds():
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

# The animation: one live run over the WebSocket.
s, f = start_run(port, token, "scenes/long.py")
while not read_message(f).startswith(b'{"type":"done"'):
    pass

route = "/trees" if case.startswith("trees") else "/frames"
target = "%s?token=%s&from=0&to=3999999999" % (route, token)
start = time.monotonic()
if case.endswith("client-leaves"):
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
    time.sleep(2)
    # Gone is a reset: a client that only closes its sending side still reads.
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()
    answer = "client gone"
else:
    if case == "frames-cancelled":
        def cancel():
            time.sleep(2)
            k = http.client.HTTPConnection("127.0.0.1", port)
            k.request("POST", "/cancel-frames?token=" + token)
            k.getresponse().read()
        threading.Thread(target=cancel, daemon=True).start()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    c.request("GET", target)
    r = c.getresponse()
    body = r.read()
    answer = "status %d, %d bytes" % (r.status, len(body))
took = time.monotonic() - start
before = cpu_seconds()
time.sleep(2)
print("%.2f %.2f %s" % (took, cpu_seconds() - before, answer))
EOF2

run() {
  local name=$1
  QUILLMOTE_WEB_DIST=$work/web QUILLMOTE_LOG=off TMPDIR=$work/tmp PYTHONPATH=$here/tests/fixtures/python \
    "$bin" open "$proj" -p 0 --token bench >"$work/out" 2>&1 &
  server_pid=$!
  local port=
  for _ in $(seq 1 600); do
    port=$(sed -n 's/.*http:\/\/localhost:\([0-9]*\)\/.*/\1/p' "$work/out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  read -r secs cpu rest < <(PYTHONPATH=$here/bench python3 "$work/client.py" "$port" bench "$server_pid" "$name")
  local kib
  kib=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
  printf '%s: %s s, %d MiB server peak, %s CPU s in the 2 s after, %s\n' "$name" "$secs" $((kib / 1024)) "$cpu" "$rest"
  kill -9 "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

run frames-cancelled
run frames-past-the-budget
run frames-client-leaves
run trees-client-leaves
