# Sourced by the benchmarks that run `quillmote open` (it is not one of its
# own: bench.sh runs only bench/*.sh). Makes a private temporary directory
# `$tmp` with a project `$tmp/proj` and the editor stand-in `$tmp/web`, both
# removed at exit together with a server still running.
#
#   start_open EXE [ULIMIT_ARGS...]   # sets pid and port; ULIMIT_ARGS go to
#                                     # `ulimit` in the server's shell
#   stop_open
#
# Needs `repo` (the repository) to be set.

tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir "$tmp/proj"
echo 'fps = 24' >"$tmp/proj/quillmote.toml"
cp -r "$repo/tests/fixtures/web" "$tmp/web"

start_open() {
  local exe=$1
  shift
  (
    [ $# -eq 0 ] || ulimit "$@"
    QUILLMOTE_WEB_DIST="$tmp/web" NO_COLOR=1 exec "$exe" open "$tmp/proj" -p 0 --token benchtoken >"$tmp/out" 2>&1
  ) &
  pid=$!
  for _ in $(seq 100); do
    grep -q "http://localhost:" "$tmp/out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/out" >&2; exit 1; }
    sleep 0.1
  done
  # The banner's address comes first.
  port=$(grep -o 'http://localhost:[0-9]*' "$tmp/out" | head -1 | grep -o '[0-9]*$')
  [ -n "$port" ] || { echo "$(basename "$0"): the server did not start" >&2; cat "$tmp/out" >&2; exit 1; }
}

stop_open() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
