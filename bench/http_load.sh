#!/usr/bin/env bash
# Loopback load test of `quillmote open` with wrk: 50 connections, first on a
# static file, then on answers refused by the token check (401), 10 s each.
# Fails when a request errs or when the server holds more descriptors after
# the load than before it; prints requests/s and the 99th percentile
# latency of each run.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
exe="$(cd "$build" && pwd)/quillmote"
duration=${HTTP_LOAD_SECONDS:-10}
connections=50
threads=4

command -v wrk >/dev/null || { echo "http_load: wrk is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# shellcheck source=open_server.bash
. "$repo/bench/open_server.bash"
cat >"$tmp/post.lua" <<'EOF'
wrk.method = "POST"
EOF
start_open "$exe"

fd_count() { ls "/proc/$pid/fd" | wc -l; }
# Waits (up to 10 s) until the server is back to `want` descriptors.
settle_fds() {
  local want=$1
  for _ in $(seq 100); do
    [ "$(fd_count)" -le "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

fds_before=$(fd_count)
failed=0

run() {
  local name=$1 expect_refused=$2
  shift 2
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$@" >"$tmp/$name.txt"
  local rps p99 requests socket_errors non2xx
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$tmp/$name.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$tmp/$name.txt")
  requests=$(awk '/requests in/ {print $1}' "$tmp/$name.txt")
  socket_errors=$(grep -c "Socket errors" "$tmp/$name.txt" || true)
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' "$tmp/$name.txt")
  non2xx=${non2xx:-0}
  echo "$name: $requests requests, $rps requests/s, p99 latency $p99"
  if [ "$socket_errors" != "0" ]; then
    echo "$name: FAILED: $(grep "Socket errors" "$tmp/$name.txt")"
    failed=1
  fi
  if [ "$expect_refused" = yes ] && [ "$non2xx" != "$requests" ]; then
    echo "$name: FAILED: $non2xx of $requests answers were refusals"
    failed=1
  elif [ "$expect_refused" = no ] && [ "$non2xx" != "0" ]; then
    echo "$name: FAILED: $non2xx answers were not 2xx"
    failed=1
  fi
}

run static no "http://127.0.0.1:$port/assets/editor.js"
run unauthorized yes -s "$tmp/post.lua" "http://127.0.0.1:$port/cancel-frames?token=wrong"

if settle_fds "$fds_before"; then
  echo "descriptors: $fds_before before, $(fd_count) after"
else
  echo "descriptors: FAILED: $fds_before before, $(fd_count) after"
  failed=1
fi
exit "$failed"
