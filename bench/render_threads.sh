#!/usr/bin/env bash
# What `render-png` runs cost on one thread and on several, start-up and
# exit included, for one build or side by side for several: per run its
# wall time, the processor time of the process and of every worker process
# it reaped (user + system) and their minor page faults, from the kernel's
# accounting of the finished command (bench/process_stats.py). Each row is
# run $RUNS times (default 5; short rows three times as often), the
# programs in turn at each round, so that a change of the machine's load
# falls on every program alike; the medians are shown, each on its own.
#
#   bench/render_threads.sh [BUILD] [OTHER_EXE ...]
#
# BUILD/quillmote is the first program; each OTHER_EXE (a baseline's
# quillmote, another commit's) runs every row beside it, its figures shown
# as ratios to the first program's. SETTINGS, values of
# QUILLMOTE_RENDER_PROCESSES (such as "never always"), runs each program
# once with each, to set threads beside worker processes in one build.
# ROWS picks the groups (default "short long scaling"):
# - short: 8 frames of 60 shapes and the mixed scene's first 8 frames, on
#   one thread and on 8; runs of 2 to 20 frames on 3 and on 8 threads;
# - long: a long text (20 frames of 100 KB of text, bench/text_scenes.py),
#   20 000 rectangles a frame, 300 labels, 1000 light frames, the mixed
#   scene's 48 frames and 240 (its 48 five times over), on 8 threads;
# - scaling: the four animations of bench/scaling_scenes.hpp and the mixed
#   scene of bench/mixed_scene.hpp on one thread, on 8 and on every
#   processor: "x one thread" is the one-thread wall time over this one's,
#   "cpu x" this processor time over the one-thread run's.
# bench_render_threads draws the same frames in one process, without
# encoding and writing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
programs=("$build/quillmote" "$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_render_threads" --write-scenes="$work"
"$build/bench/bench_frame_stages" --write-mixed="$work" > /dev/null
mkdir "$work/text" && python3 bench/text_scenes.py "$work/text" > /dev/null

RUNS=${RUNS:-5} ROWS=${ROWS:-short long scaling} SETTINGS=${SETTINGS:-} CORES=$(nproc) PYTHONPATH=bench \
  python3 - "$work" "${programs[@]}" << 'EOF'
import os
import shutil
import statistics
import sys

from process_stats import run_to_end

work = sys.argv[1]
settings = os.environ["SETTINGS"].split()
# (label, executable, environment)
env = dict(os.environ, QUILLMOTE_LOG="warn")
env.pop("QUILLMOTE_RENDER_PROCESSES", None)
programs = [(exe[-36:], exe, env) for exe in sys.argv[2:]]
if settings:
    programs = [(f"{exe[-27:]} {value[:8]}", exe, dict(base, QUILLMOTE_RENDER_PROCESSES=value))
                for _, exe, base in programs for value in settings]
runs = int(os.environ["RUNS"])
cores = int(os.environ["CORES"])
groups = os.environ["ROWS"].split()

light, mixed, rects, labels = (f"{work}/{name}.json" for name in ("light", "mixed", "rects", "labels"))
long_text = f"{work}/text/texts_100k.json"

# (group, scene, its name, frames: a count from frame 0 or a list, threads)
rows = []
if "short" in groups:
    rows += [("short", light, "light", 8, t) for t in (1, 8)]
    rows += [("short", mixed, "mixed", 8, t) for t in (1, 8)]
    rows += [("short", light, "light", n, 3) for n in (2, 3, 6, 12, 20)]
    rows += [("short", light, "light", n, 8) for n in (2, 12, 20)]
    rows += [("short", mixed, "mixed", 3, 3), ("short", mixed, "mixed", 12, 3), ("short", mixed, "mixed", 20, 8)]
    rows += [("short", rects, "rects", 3, 3), ("short", rects, "rects", 8, 8), ("short", labels, "labels", 8, 8)]
if "long" in groups:
    rows += [("long", long_text, "long text", 20, 8), ("long", rects, "rects", 24, 8),
             ("long", labels, "labels", 24, 8), ("long", light, "light", 1000, 8),
             ("long", mixed, "mixed", 48, 8), ("long", mixed, "mixed", [i % 48 for i in range(240)], 8)]
if "scaling" in groups:
    for scene, name, frames in ((rects, "rects", 24), (labels, "labels", 24), (light, "light", 1000),
                                (mixed, "mixed", 48)):
        rows += [("scaling", scene, name, frames, t) for t in sorted({1, 8, cores})]


def one_run(program, scene, frames, threads):
    out = f"{work}/out"
    shutil.rmtree(out, ignore_errors=True)
    listed = frames if isinstance(frames, list) else range(frames)
    _, exe, env = program
    argv = [exe, "render-png", scene, out, "--threads", str(threads),
            "--frames", ",".join(str(f) for f in listed)]
    wall, cpu, faults, status = run_to_end(argv, env)
    if status != 0:
        sys.exit(f"render_threads.sh: {' '.join(argv)} ended with status {status}")
    return wall * 1e3, cpu * 1e3, faults


one_thread = {}  # (scene, frames) -> the first program's one-thread medians
for group, scene, name, frames, threads in rows:
    count = len(frames) if isinstance(frames, list) else frames
    samples = {p[0]: [] for p in programs}
    for _ in range(runs * 3 if group == "short" else runs):
        for p in programs:
            samples[p[0]].append(one_run(p, scene, frames, threads))
    medians = {p[0]: [statistics.median(s[k] for s in samples[p[0]]) for k in range(3)] for p in programs}
    key = (scene, str(frames))
    first = medians[programs[0][0]]
    if threads == 1:
        one_thread[key] = first
    label = f"{group:<7} {name:<9} {count:4d} frames --threads {threads:<3}"
    for i, (name_of_program, _, _) in enumerate(programs):
        wall, cpu, faults = medians[name_of_program]
        line = f"{label if i == 0 else '':<40} {name_of_program:<36} wall {wall:8.1f} ms  cpu {cpu:8.1f} ms  faults {faults:7.0f}"
        if i > 0:
            line += f"  x{wall / first[0]:.2f} wall  x{cpu / first[1]:.2f} cpu  x{faults / first[2]:.2f} faults"
        elif key in one_thread and threads != 1:
            base = one_thread[key]
            line += f"  {base[0] / wall:5.2f} x one thread  cpu {cpu / base[1]:4.2f} x"
        print(line, flush=True)
EOF
