#!/usr/bin/env bash
# The project server's resident memory over a soak of the editor's work,
# against one `quillmote open`: for a while (150 s unless given), rounds of
# a live run of a scene script, a save of a project file, a frame, a range
# of frames and a scene tree; then a load of 4 000 single frames from four
# clients at once, then a quiet minute. Prints the resident memory every
# 10 s of the soak, its growth from the sample at 10 s to the last, what it
# is after the load and after the quiet minute, and the server's CPU time
# and page faults in the soak and in the load.
# A server that holds what its work needs now, not what it did, stays flat
# over the soak and comes back down once quiet.
#
#   bash bench/server_soak.sh build [path/to/quillmote] [seconds]
#
# QUIET=N waits N seconds instead of the quiet minute.
#
# The scripts run through the stand-in authoring package of
# tests/fixtures/python; the project lives in a private temporary
# directory that is removed again.
set -euo pipefail
build=${1:-build}
bin=$(realpath "${2:-$build/quillmote}")
soak=${3:-150}
repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=open_server.bash
. "$repo/bench/open_server.bash"
proj=$tmp/proj
work=$tmp
mkdir -p "$proj/scenes" "$work/tmp"
cat >"$proj/scenes/soak.py" <<'EOF'
print("soak run")
with Scene(frames=48, width=640, height=360, cues=[0, 24]):
    for i in range(40):
        rect(x=i * 15, y=(i * 37) % 300, width=30, height=30, color="#3050e0")
    stext("The editor's work, again and again", x=20, y=40, size=28)
EOF

cat >"$work/client.py" <<'EOF'
import http.client, os, sys, threading, time
from process_stats import cpu_seconds, minor_faults, rss_mib
from ws_client import read_message, start_run
port, token, pid, soak = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])

def get(c, target, method="GET", body=None):
    c.request(method, target + ("&" if "?" in target else "?") + "token=" + token, body)
    r = c.getresponse()
    data = r.read()
    if r.status not in (200, 204):
        raise SystemExit("%s %s: %d %s" % (method, target, r.status, data[:200]))
    return data

c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
start = time.monotonic()
samples = []
next_sample = start
rounds = 0
while True:
    now = time.monotonic()
    if now >= next_sample:
        samples.append(rss_mib(pid))
        next_sample += 10
        if now - start >= soak:
            break
    s, f = start_run(port, token, "scenes/soak.py")
    while not read_message(f).startswith(b'{"type":"done"'):
        pass
    s.close()
    get(c, "/file?path=notes.txt", "PUT", ("round %d\n" % rounds) * 1000)
    get(c, "/frame/%d" % (rounds % 48))
    get(c, "/frames?from=0&to=7")
    get(c, "/tree/%d" % (rounds % 48))
    rounds += 1
cpu_soak = cpu_seconds(pid)
faults_soak = minor_faults(pid)

def frames(k):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    for i in range(1000):
        get(conn, "/frame/%d?scale=2" % ((i + k) % 48))
load = [threading.Thread(target=frames, args=(k,)) for k in range(4)]
for t in load:
    t.start()
for t in load:
    t.join()
after_load = rss_mib(pid)
cpu_load = cpu_seconds(pid) - cpu_soak
faults_load = minor_faults(pid) - faults_soak
time.sleep(float(os.environ.get("QUIET", "60")))
# (The first sample is the server before any work.)
print("%d rounds; resident MiB every 10 s: %s; from 10 s to the end %+d MiB; after 4000 frames %d MiB, "
      "after a quiet minute %d MiB; CPU %.1f s and %d page faults in the soak, %.1f s and %d in the load" %
      (rounds, " ".join(str(m) for m in samples), samples[-1] - samples[min(1, len(samples) - 1)],
       after_load, rss_mib(pid), cpu_soak, faults_soak, cpu_load, faults_load))
EOF

QUILLMOTE_LOG=off TMPDIR=$work/tmp PYTHONPATH=$repo/tests/fixtures/python start_open "$bin"
PYTHONPATH=$repo/bench python3 "$work/client.py" "$port" benchtoken "$pid" "$soak"
stop_open
