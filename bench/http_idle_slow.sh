#!/usr/bin/env bash
# `quillmote open` under connections that hold descriptors without taking
# part: 1000 that never send anything and 200 that send a request head one
# header line every 2 s. While they are held, a new connection asks for the
# editor's page once a second (each answer awaited for at most 2 s), for
# 40 s: long enough to see the held connections closed at the 30 s bound
# of a request head. Two runs: the server started with a soft open-files
# limit of 1024 (as on a usual desktop, below what those connections need;
# it may raise it to the hard limit), then with a hard limit of 1024 as
# well, so that descriptors do run out. Each prints how many of the new
# requests were answered and how fast, when the held connections were
# closed, the server's descriptors over the run and its peak memory.
#
#   bash bench/http_idle_slow.sh build [path/to/quillmote]
#
# The client runs on this machine's loopback only and stops by itself.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
bin=${2:-$build/quillmote}
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
[ -x "$bin" ] || { echo "http_idle_slow: no executable at $bin" >&2; exit 1; }

# shellcheck source=open_server.bash
. "$repo/bench/open_server.bash"

# The client: holds the connections, probes, and reports.
cat >"$tmp/client.py" <<'EOF'
import os, resource, select, socket, statistics, sys, time

port, pid = int(sys.argv[1]), int(sys.argv[2])
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
IDLE, SLOW, RUN, PROBE_WAIT = 1000, 200, 40.0, 2.0

def server_fds():
    return len(os.listdir(f"/proc/{pid}/fd"))

def server_hwm_mib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0

def connect():
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    return s

start = time.monotonic()
idle = {connect(): None for _ in range(IDLE)}
slow = {}
for _ in range(SLOW):
    s = connect()
    s.send(b"GET / HTTP/1.1\r\nHost: x\r\n")
    slow[s] = None
print(f"held: {IDLE} silent and {SLOW} slow connections opened in {time.monotonic() - start:.1f} s")

closed = {"silent": [], "slow": []}
probes = []  # (seconds since start, latency or None)
fd_samples = []
next_probe = next_line = time.monotonic()
while time.monotonic() - start < RUN:
    now = time.monotonic()
    if now >= next_line:  # one more header line for every slow sender
        for s in list(slow):
            try:
                s.send(b"X-Slow: yes\r\n")
            except OSError:
                pass
        next_line = now + 2.0
    if now >= next_probe:
        t0 = time.monotonic()
        answer = b""
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=PROBE_WAIT)
            c.settimeout(PROBE_WAIT)
            c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            while True:
                piece = c.recv(65536)
                if not piece:
                    break
                answer += piece
            c.close()
        except OSError:
            pass
        ok = answer.startswith(b"HTTP/1.1 200")
        probes.append((t0 - start, time.monotonic() - t0 if ok else None))
        fd_samples.append((t0 - start, server_fds()))
        next_probe = t0 + 1.0
    # Notice the held connections that the server closed.
    poller = select.poll()
    by_fd = {}
    for s in list(idle) + list(slow):
        poller.register(s, select.POLLIN)
        by_fd[s.fileno()] = s
    for fd, _ in poller.poll(50):
        s = by_fd[fd]
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if data:
            continue
        kind = "silent" if s in idle else "slow"
        (idle if kind == "silent" else slow).pop(s)
        closed[kind].append(time.monotonic() - start)
        s.close()

answered = [lat for _, lat in probes if lat is not None]
print(f"new requests while held: {len(answered)} of {len(probes)} answered", end="")
if answered:
    ms = sorted(x * 1000 for x in answered)
    first = min(t for t, lat in probes if lat is not None)
    print(f" (the first at {first:.0f} s), median {statistics.median(ms):.1f} ms, slowest {ms[-1]:.1f} ms")
else:
    print()
for kind, total in (("slow", SLOW), ("silent", IDLE)):
    times = closed[kind]
    if times:
        print(f"{kind} connections closed by the server: {len(times)} of {total}, "
              f"after {min(times):.1f} to {max(times):.1f} s")
    else:
        print(f"{kind} connections closed by the server: none of {total}")
def fds_at(t):
    near = [n for at, n in fd_samples if at <= t]
    return near[-1] if near else 0
print(f"server descriptors: {max(n for _, n in fd_samples)} at most, {fds_at(25)} at 25 s, "
      f"{fds_at(RUN)} at {RUN:.0f} s")
print(f"server peak memory: {server_hwm_mib():.0f} MiB; run {time.monotonic() - start:.0f} s")
for s in list(idle) + list(slow):
    s.close()
EOF

# run LIMITS: LIMITS is "soft" (only the soft limit lowered) or "both".
run() {
  local limits=$1 soft=1024 hard
  hard=$(ulimit -Hn)
  if [ "$hard" != unlimited ] && [ "$hard" -lt "$soft" ]; then soft=$hard; fi
  echo "== open-files limit: soft $soft$([ "$limits" = both ] && echo ", hard $soft")"
  if [ "$limits" = both ]; then
    QUILLMOTE_LOG=warn start_open "$bin" -n "$soft"
  else
    QUILLMOTE_LOG=warn start_open "$bin" -Sn "$soft"
  fi
  echo "server: soft open-files limit $(awk '/^Max open files/ {print $4}' "/proc/$pid/limits") once serving"
  python3 "$tmp/client.py" "$port" "$pid"
  stop_open
}

run soft
run both
