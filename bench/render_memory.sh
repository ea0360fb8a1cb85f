#!/usr/bin/env bash
# The memory of `render-png` as a container's limit counts it, against what
# /usr/bin/time shows. On more than one thread the command forks a worker
# process per thread, each with frame buffers and caches of its own; the
# limit holds them all, while ru_maxrss (what /usr/bin/time and getrusage
# report) is the largest single process. Per run: "one process", the
# ru_maxrss of the command and its workers as wait4 gives it; "tree PSS",
# the peak of the proportional memory summed over the command and its
# workers (each shared page counted once in all, as a memory cgroup charges
# it), sampled every 5 ms from /proc; "tree RSS", the same peak counting a
# shared page once for each process that maps it; "x", tree PSS over one
# process. Scenes: the mixed scene of bench/mixed_scene.hpp (48 frames of
# 1920 x 1080) and "pictures", that scene twice, each time with a
# 4000 x 3000 picture of its own over it (96 frames), also at 3840 x 2160;
# on 1, 4 and 8 threads (and every processor when there are more).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$build/quillmote"
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_frame_stages" --write-mixed="$work" > /dev/null

# Two 4000 x 3000 RGB pictures (rows of noise, shifted row by row, so that
# they neither compress to nothing nor take long to write) and the scene
# pair that shows them.
python3 - "$work" <<'EOF'
import json, random, struct, sys, zlib
work = sys.argv[1]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for n in (1, 2):
    w, h = 4000, 3000
    rnd = random.Random(n)
    row = bytes(rnd.getrandbits(8) for _ in range(w * 3))
    raw = b"".join(b"\0" + row[(y * 21) % len(row):] + row[:(y * 21) % len(row)] for y in range(h))
    with open("%s/big%d.png" % (work, n), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))
mixed = json.load(open(work + "/mixed.json"))[0]
scenes = []
for n in (1, 2):
    scene = json.loads(json.dumps(mixed))
    node = max(x["id"] for x in scene["nodes"]) + 1
    scene["nodes"].append({"id": node, "kind": "image", "z_level": 6, "y": 0, "width": 1200, "height": 900,
                           "x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 47, "value": 200, "tr": "L"}]},
                           "alpha": 1, "path": "%s/big%d.png" % (work, n), "keep_aspect": True, "children": []})
    scene["scene"]["children"].append(node)
    scenes.append(scene)
json.dump(scenes, open(work + "/pictures.json", "w"))
EOF

# Runs the command given and prints "ru_maxrss tree_pss tree_rss" in MiB.
cat > "$work/tree_memory.py" <<'EOF'
import os, subprocess, sys, time
from process_stats import memory_kib, process_tree
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
peak_pss = peak_rss = 0
while True:
    pid, status, usage = os.wait4(child.pid, os.WNOHANG)
    if pid:
        break
    sums = [0, 0]
    for p in process_tree(child.pid):
        rss, pss, _ = memory_kib(p)
        sums[0] += rss
        sums[1] += pss
    peak_rss, peak_pss = max(peak_rss, sums[0]), max(peak_pss, sums[1])
    time.sleep(0.005)
if status != 0:
    sys.exit("the render failed: status %d" % status)
print("%d %d %d" % (usage.ru_maxrss // 1024, peak_pss // 1024, peak_rss // 1024))
EOF

thread_counts=$(printf '%s\n' 1 4 8 "$cores" | awk '!seen[$0]++')
printf '%-22s %7s %12s %10s %10s %5s\n' scene threads "one process" "tree PSS" "tree RSS" x
for run in mixed pictures pictures@3840x2160; do
  scene=${run%@*}
  options=()
  [ "$run" = "$scene" ] || options=(--target-resolution "${run#*@}")
  for threads in $thread_counts; do
    rm -rf "$work/out"
    read -r one pss rss < <(QUILLMOTE_LOG=warn PYTHONPATH=bench python3 "$work/tree_memory.py" \
      "$exe" render-png "$work/$scene.json" "$work/out" --threads "$threads" "${options[@]}")
    printf '%-22s %7s %8s MiB %6s MiB %6s MiB %5s\n' "$run" "$threads" "$one" "$pss" "$rss" \
      "$(awk -v a="$pss" -v b="$one" 'BEGIN { printf "%.1f", a / b }')"
  done
done
