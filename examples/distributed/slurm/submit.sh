#!/bin/sh
# Submits a render split by frames to Slurm: a job array of TASKS shares
# (render_array.sbatch), and the join (join.sbatch) as a job that starts
# only once every task of the array has succeeded (--dependency=afterok).
#
#   submit.sh TASKS ANIMATION.json FRAME_DIR OUTPUT [render-png options] [--join join_video.sh options]
#
# Paths are taken from the directory sbatch is run in, on every node: run
# it in a directory on the shared storage. Prints the two job ids.
set -eu
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
QUILLMOTE_DISTRIBUTED=$(dirname -- "$here")
export QUILLMOTE_DISTRIBUTED

if [ $# -lt 4 ]; then
  echo "usage: submit.sh TASKS ANIMATION.json FRAME_DIR OUTPUT [render-png options] [--join join_video.sh options]" >&2
  exit 2
fi
tasks=$1 json=$2 frame_dir=$3 output=$4
shift 4
case $tasks in '' | *[!0-9]* | 0*)
  echo "error: TASKS must be a number of tasks from 1 on, not '$tasks'" >&2
  exit 2
  ;;
esac

# The options before --join go to every share, those after it to the join.
submit_render() {
  past=false
  for option do
    shift
    [ "$option" != --join ] || past=true
    $past || set -- "$@" "$option"
  done
  sbatch --parsable --array="0-$((tasks - 1))" "$here/render_array.sbatch" "$json" "$frame_dir" "$@"
}
submit_join() {
  past=false
  for option do
    shift
    if $past; then set -- "$@" "$option"; fi
    [ "$option" != --join ] || past=true
  done
  sbatch --parsable --dependency="afterok:$render" "$here/join.sbatch" "$json" "$frame_dir" "$output" "$@"
}

# sbatch --parsable prints the job id, followed by ";" and the cluster's
# name on a cluster of several.
submitted=$(submit_render "$@")
render=${submitted%%;*}
submitted=$(submit_join "$@")
join=${submitted%%;*}
echo "render: job array $render of $tasks tasks; join: job $join, once they have all succeeded"
