#!/bin/sh
#SBATCH --job-name=quillmote-join
#SBATCH --cpus-per-task=8
#SBATCH --mem=4G
#SBATCH --output=quillmote-join-%j.out
# The last step of a render split by frames: every frame of FRAME_DIR
# encoded by ffmpeg into OUTPUT, as `quillmote render-video` would, once
# every task of the render array has succeeded.
#
#   sbatch --dependency=afterok:ARRAY_JOB_ID join.sbatch ANIMATION.json FRAME_DIR OUTPUT [--fps N] [--codec C] [--crf N]
#
# The scripts are found as in render_array.sbatch.
set -eu
dist=${QUILLMOTE_DISTRIBUTED:-${SLURM_SUBMIT_DIR:-.}/examples/distributed}
exec sh "$dist/join_video.sh" "$@"
