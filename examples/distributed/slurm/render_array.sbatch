#!/bin/sh
#SBATCH --job-name=quillmote-render
#SBATCH --array=0-7
#SBATCH --cpus-per-task=8
#SBATCH --mem=8G
#SBATCH --output=quillmote-render-%A_%a.out
# One share of a render split by frames, as one task of a Slurm job array:
# task SLURM_ARRAY_TASK_ID of SLURM_ARRAY_TASK_COUNT renders its share of
# the animation's frames with `quillmote render-png --frames` into
# FRAME_DIR, which must be on storage that every node sees.
#
#   sbatch --array=0-7 render_array.sbatch ANIMATION.json FRAME_DIR [render-png options]
#
# --mem holds the whole render: render-png and the worker process it forks
# for each thread, each with frame buffers and caches of its own (several
# times what one process shows; the README tells how to size it).
#
# submit.sh submits it with the join after it. Slurm runs a copy of this
# file, so the scripts are found in $QUILLMOTE_DISTRIBUTED (submit.sh sets
# it), else in examples/distributed below the directory sbatch was run in.
set -eu
dist=${QUILLMOTE_DISTRIBUTED:-${SLURM_SUBMIT_DIR:-.}/examples/distributed}
# One frame thread per processor of the task (unless --threads is given).
QUILLMOTE_RENDER_THREADS=${SLURM_CPUS_PER_TASK:-${QUILLMOTE_RENDER_THREADS:-}}
export QUILLMOTE_RENDER_THREADS
exec sh "$dist/render_share.sh" "$@"
