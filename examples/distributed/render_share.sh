#!/bin/sh
# One task's share of a render split by frames over many machines.
#
#   render_share.sh ANIMATION.json FRAME_DIR [render-png options]
#
# The task's index and the number of tasks come from the batch engine:
#   TASK_INDEX and TASK_COUNT, when set (any engine, or by hand);
#   else JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) with TASK_COUNT
#     (the Job's completions: Kubernetes does not pass that on);
#   else SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT (a Slurm job array
#     of consecutive ids, such as --array=0-7 or --array=1-8).
# Task i of n renders the frames from floor(i * total / n) up to, not
# including, floor((i + 1) * total / n), where total is the animation's
# frame count: consecutive frames (which share most of their text and
# pictures), and shares that differ by one frame at most. Every frame is
# rendered exactly as one `quillmote render-png ANIMATION.json FRAME_DIR`
# renders it, into FRAME_DIR/frame{n}.png, so FRAME_DIR on storage that
# every task sees ends up holding the files of one whole render.
#
# The options are passed to every render-png run of the share (--threads,
# --font-dir, --font-alias, --target-resolution, --write-tree); give all
# tasks the same ones. --frames is the script's own. A share runs
# render-png on at most 10000 frames at a time, so that its command line
# stays within the system's bounds. Status: 0 when the share is rendered
# (also when it is empty), 1 when a frame fails (render-png's own message
# on standard error), 2 for a usage error.
set -eu
usage="render_share.sh ANIMATION.json FRAME_DIR [render-png options]"
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
. "$here/common.sh"

[ $# -ge 2 ] || usage
json=$1
frame_dir=$2
shift 2
for arg in "$@"; do
  case $arg in
    --frames | --frames=*) die "render_share.sh chooses the frames of each task itself: leave out --frames" ;;
  esac
done

# More tasks than this are not useful, and keep index * total within the
# shell's arithmetic.
max_tasks=1000000
if [ -n "${TASK_INDEX+set}" ]; then
  index_name=TASK_INDEX index=$TASK_INDEX count_name=TASK_COUNT count=${TASK_COUNT-}
elif [ -n "${JOB_COMPLETION_INDEX+set}" ]; then
  index_name=JOB_COMPLETION_INDEX index=$JOB_COMPLETION_INDEX count_name=TASK_COUNT count=${TASK_COUNT-}
elif [ -n "${SLURM_ARRAY_TASK_ID+set}" ]; then
  index_name=SLURM_ARRAY_TASK_ID count_name=SLURM_ARRAY_TASK_COUNT count=${SLURM_ARRAY_TASK_COUNT-}
  read_number "$SLURM_ARRAY_TASK_ID" 4294967295 || die "SLURM_ARRAY_TASK_ID is not a task id: '$SLURM_ARRAY_TASK_ID'"
  id=$number
  read_number "${SLURM_ARRAY_TASK_MIN-0}" 4294967295 || die "SLURM_ARRAY_TASK_MIN is not a task id"
  min=$number
  read_number "${SLURM_ARRAY_TASK_MAX-$id}" 4294967295 || die "SLURM_ARRAY_TASK_MAX is not a task id"
  max=$number
  read_number "$count" "$max_tasks" || die "SLURM_ARRAY_TASK_COUNT is not a task count: '$count'"
  [ $((max - min + 1)) -eq "$number" ] ||
    die "the job array's ids are not consecutive (ids $min to $max, $number tasks): use --array=FIRST-LAST"
  index=$((id - min))
else
  die "no task index: run as a Kubernetes Indexed Job (JOB_COMPLETION_INDEX) or a Slurm job array (SLURM_ARRAY_TASK_ID), or set TASK_INDEX and TASK_COUNT"
fi
[ -n "$count" ] || die "$count_name is not set: it must be the number of tasks"
if ! read_number "$count" "$max_tasks" || [ "$number" -eq 0 ]; then
  die "$count_name must be a number of tasks from 1 to $max_tasks, not '$count'"
fi
count=$number
if ! read_number "$index" "$max_tasks" || [ "$number" -ge "$count" ]; then
  die "$index_name must be a task index from 0 to $((count - 1)), not '$index'"
fi
index=$number

frame_count "$json"
total=$frames_total
first=$((index * total / count))
end=$(((index + 1) * total / count))
if [ "$first" -eq "$end" ]; then
  echo "task $index of $count: no frames to render (the animation has $total)"
  exit 0
fi
echo "task $index of $count: frames $first to $((end - 1)) of $total"

# Frame numbers go to render-png as --frames options of at most 1000
# numbers each (one argument may hold at most 128 KiB), 10000 per run.
per_run=10000
per_option=1000
set -f
IFS=' '
n=$first
while [ "$n" -lt "$end" ]; do
  run_end=$((n + per_run))
  [ "$run_end" -le "$end" ] || run_end=$end
  options=
  while [ "$n" -lt "$run_end" ]; do
    option_end=$((n + per_option))
    [ "$option_end" -le "$run_end" ] || option_end=$run_end
    list=$n
    n=$((n + 1))
    while [ "$n" -lt "$option_end" ]; do
      list=$list,$n
      n=$((n + 1))
    done
    options="$options --frames $list"
  done
  # shellcheck disable=SC2086 # $options holds words of digits and commas only
  run_child "$quillmote" render-png "$@" $options -- "$json" "$frame_dir" || exit "$child_status"
done
