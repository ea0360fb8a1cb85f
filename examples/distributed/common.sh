# What the scripts of the recipe share (sourced by render_share.sh,
# join_video.sh and kubernetes/wait_job.sh, not run): errors and usage,
# numbers, the frame count of an animation, and the one child process
# under way, which ends before the script does.
#
# The quillmote executable is $QUILLMOTE, or `quillmote` on the PATH.

quillmote=${QUILLMOTE:-quillmote}

die() {
  printf 'error: %s\n' "$*" >&2
  exit 1
}

# The script's $usage line, and status 2.
usage() {
  echo "usage: $usage" >&2
  exit 2
}

# Sets $number to the value of $1 without leading zeros, when $1 is a
# decimal integer from 0 to $2; fails otherwise.
read_number() {
  case $1 in '' | *[!0-9]*) return 1 ;; esac
  number=$1
  while :; do
    case $number in 0?*) number=${number#0} ;; *) break ;; esac
  done
  [ ${#number} -le ${#2} ] && [ "$number" -le "$2" ]
}

# The child under way and the scratch paths of this script. A batch engine
# may signal this shell alone (a container's first process gets SIGTERM,
# its children do not), so the signal is passed on and the shell waits for
# the child's own clean-up before it ends: nothing it started outlives it.
child=
scratch=
partial=
run_child() {
  "$@" &
  child=$!
  child_status=0
  wait "$child" || child_status=$?
  child=
  return "$child_status"
}
on_signal() {
  trap '' TERM INT HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || :
    wait "$child" 2>/dev/null || :
  fi
  exit "$1"
}
on_exit() {
  if [ -n "$scratch" ]; then rm -rf -- "$scratch"; fi
  if [ -n "$partial" ]; then rm -rf -- "$partial"; fi
}
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap on_exit EXIT

# Sets $frames_total to the number of frames of the animation file $1 as
# quillmote counts them: the frames `render-png` renders without --frames,
# and those `render-video` encodes. render-png logs that count ("rendering
# frames", field count) before it renders anything; asked for a target
# resolution no frame can have, it then stops at its first frame with
# "invalid target resolution", having written no file. The cost is reading
# the file and evaluating one frame. On a file that does not read, its own
# error is shown and the script ends with status 1.
frame_count() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmote-count.XXXXXX") || die "cannot create a scratch directory"
  run_child env QUILLMOTE_LOG=server::render=info NO_COLOR=1 "$quillmote" render-png --threads 1 \
    --target-resolution 4294967295x4294967295 -- "$1" "$scratch/frames" \
    >"$scratch/log" 2>"$scratch/err" || :
  frames_total=$(sed -n 's/^.* server::render: rendering frames count=\([0-9][0-9]*\)$/\1/p' "$scratch/log")
  if [ -z "$frames_total" ]; then
    if [ -s "$scratch/err" ]; then
      cat -- "$scratch/err" >&2
      exit 1
    fi
    die "$quillmote render-png gave no frame count for $1"
  fi
  rm -rf -- "$scratch"
  scratch=
}
