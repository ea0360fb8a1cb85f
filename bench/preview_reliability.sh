#!/usr/bin/env bash
# Time and the server's peak memory (maximum resident set) for the preview
# ranges that once held the project server: a GET /frames over 4·10⁹ frames
# of a 32×32 scene stopped by POST /cancel-frames after two seconds, the
# same range left to run into the answer budget, a range (of /frames and of
# /trees) whose client goes away after two seconds, by a reset or by closing
# its socket with nothing unread, and four clients that ask for 171 MB of
# scene trees each and never read (the case says, for each, how long after
# its answer began the server cut it, and the server's resident memory when
# the answers had begun and once all four were cut). After each case the
# server's CPU time over the next two seconds shows whether the work
# stopped. Each case runs against a fresh `quillmote open` and prints
# "<case>: <seconds> s, <MiB> MiB server peak, <CPU s after>, <what came back>".
#
#   bash bench/preview_reliability.sh build [path/to/quillmote] [case ...]
#
# Given case names, only those cases run.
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
# Scene trees that take long to make and little room: 3 000 boxes that show
# only in the last ten frames.
cat >"$proj/scenes/hidden.py" <<'EOF'
with Scene(frames=4000000000, width=32, height=32):
    rect()
    for i in range(3000):
        rect(x=i).record["start"] = 3999999990
EOF

cat >"$work/client.py" <<'EOF2'
import http.client, os, select, socket, struct, sys, threading, time
from ws_client import read_message, start_run
port, token, pid, case = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]

def cpu_seconds():
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

# The animation: one live run over the WebSocket.
hidden = case.startswith("trees-client")
s, f = start_run(port, token, "scenes/hidden.py" if hidden else "scenes/long.py")
while not read_message(f).startswith(b'{"type":"done"'):
    pass

def rss_mib():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
    return -1

route = "/trees" if case.startswith("trees") else "/frames"
target = "%s?token=%s&from=0&to=3999999999" % (route, token)
start = time.monotonic()
if case.endswith("client-resets") or case.endswith("client-closes"):
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
    time.sleep(2)
    if case.endswith("client-resets"):
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()
    answer = "client gone"
elif case == "trees-4-readers-take-nothing":
    # 700 000 trees of 245 bytes: 171 MB each, under the answer budget.
    target = "/trees?token=%s&from=0&to=699999" % token
    clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(4)]
    for c in clients:
        c.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
    ports = ["%04X" % c.getsockname()[1] for c in clients]
    def served():
        # The server's ends of the connections that it still holds: its
        # end of a connection it has cut has no owner (inode 0), and the
        # end of its stream never reaches a client that reads nothing.
        held = set()
        for line in open("/proc/net/tcp").readlines()[1:]:
            local, remote, inode = line.split()[1], line.split()[2], line.split()[9]
            if local.endswith(":%04X" % port) and inode != "0":
                held.add(remote.split(":")[1])
        return held
    began, cut, missing = [None] * 4, [None] * 4, [None] * 4
    rss_begun = None
    while None in cut and time.monotonic() - start < 400:
        held = served()
        for i, c in enumerate(clients):
            # Readable: the answer has begun. Nothing is read.
            p = select.poll()
            p.register(c, select.POLLIN)
            now = time.monotonic()
            if dict(p.poll(0)).get(c.fileno(), 0) & select.POLLIN and began[i] is None:
                began[i] = now
            # (A line of the table may be missed while it changes: a
            # connection counts as cut once it is missed twice running.)
            if ports[i] in held:
                missing[i] = None
            elif missing[i] is None:
                missing[i] = now
            elif cut[i] is None:
                cut[i] = missing[i]
        if rss_begun is None and None not in began and time.monotonic() - max(began) > 5:
            rss_begun = rss_mib()
        time.sleep(0.2)
    answer = "cut %s s after their answers began, %s MiB resident 5 s after they began, %d MiB after the cuts" % (
        " ".join("never" if c is None or b is None else "%.1f" % (c - b) for b, c in zip(began, cut)),
        rss_begun, rss_mib())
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

shift $(($# < 2 ? $# : 2))
wanted=" $* "
run() {
  local name=$1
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
run frames-client-resets
run trees-client-resets
run frames-client-closes
run trees-client-closes
run trees-4-readers-take-nothing
