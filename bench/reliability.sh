#!/usr/bin/env bash
# Time and peak memory (maximum resident set) of render-png on the inputs
# that once ran away: a scene that doubles at each of 24 levels, four
# 16384² frames on four threads, one 16384² picture under four spellings of
# its path on eight threads, and an OpenRaster stack whose eight layers
# name one 255 MiB entry. Each case prints "<case>: <seconds> s, <MiB> MiB
# peak, status <n>" (a failing frame is status 1, as for the node budget).
#
#   bash bench/reliability.sh build [path/to/quillmote]
#
# The inputs (about 600 MB) are generated into a private temporary
# directory and removed again; with QM_RELIABILITY_DIR set they are kept in
# that directory and reused by later runs (to compare two builds).
set -euo pipefail
build=${1:-build}
bin=${2:-$build/quillmote}
if [ -n "${QM_RELIABILITY_DIR:-}" ]; then
  work=$QM_RELIABILITY_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/qm-reliability-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

[ -f "$work/layers.json" ] || python3 - "$work" <<'EOF'
import json, os, struct, sys, zipfile, zlib
work = sys.argv[1]

def node(kind, nid, **keys):
    base = {"id": nid, "kind": kind}
    base.update(keys)
    return base

GROUP = dict(x=0, y=0, width=10, height=10, alpha=1, rotation=0, pivot_x=0, pivot_y=0, scale_x=1,
             scale_y=1, z_level=0, clip_x=0, clip_y=0, clip_w=1, clip_h=1, layout={"kind": "center"})
RECT = dict(x=0, y=0, width=4, height=4, fill_color="blue", stroke_color="", stroke_width=0, alpha=1,
            z_level=0)

def scene(w, h, frames, children, nodes):
    return {"scene": {"frames": frames, "fill_color": "#336699", "width": w, "height": h,
                      "children": children}, "nodes": nodes}

def write(name, doc):
    with open(os.path.join(work, name), "w") as f:
        json.dump(doc, f)

# A group that lists the next group twice, 24 levels deep: 2^24 nodes.
levels = 24
nodes = [node("group", i, children=[i + 1, i + 1], **GROUP) for i in range(1, levels + 1)]
nodes.append(node("rect", levels + 1, **RECT))
write("doubling.json", scene(64, 64, 1, [1], nodes))

# Four frames at the pixmap limit.
write("huge_frames.json", scene(16384, 16384, 4, [1], [node("rect", 1, **RECT)]))

def png(path, w, h, rows):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    comp = zlib.compressobj(1)
    out = [comp.compress(r) for r in rows(w, h)]
    out.append(comp.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", b"".join(out)) + chunk(b"IEND", b""))

def plain_rows(w, h):
    row = b"\x00" + b"\x40\x80\xc0\xff" * w
    for _ in range(h):
        yield row

# One 16384² picture (small on disk), drawn by eight frames under four
# spellings of its path.
png(os.path.join(work, "big.png"), 16384, 16384, plain_rows)
spellings = [os.path.join(work, "big.png"), os.path.join(work, ".", "big.png"),
             work + "//big.png", os.path.join(work, "..", os.path.basename(work), "big.png")]
IMAGE = dict(x=0, y=0, width=64, height=64, z_level=0, alpha=1, keep_aspect=True, children=[])
write("spellings.json", scene(64, 64, 8, [1, 2, 3, 4],
                              [node("image", i + 1, path=p, **IMAGE) for i, p in enumerate(spellings)]))

# An OpenRaster stack of eight layers over one 255 MiB entry (noise, so
# that the entry stays that large inside the archive as well).
side_w, side_h = 8192, 8159  # 255 MiB of RGBA rows with their filter bytes
noise = os.urandom(side_w * 4)
def noise_rows(w, h):
    for y in range(h):
        yield b"\x00" + noise[y % 97:] + noise[:y % 97]
layer = os.path.join(work, "layer.png")
png(layer, side_w, side_h, noise_rows)
stack = '<image w="%d" h="%d"><stack>' % (side_w, side_h)
stack += "".join('<layer name="l%d" src="data/one.png"/>' % i for i in range(8)) + "</stack></image>"
with zipfile.ZipFile(os.path.join(work, "layers.ora"), "w", compresslevel=1) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "image/openraster")
    z.writestr("stack.xml", stack, compress_type=zipfile.ZIP_DEFLATED)
    z.write(layer, "data/one.png", compress_type=zipfile.ZIP_DEFLATED)
os.remove(layer)
write("layers.json", scene(64, 64, 1, [1], [node("image", 1, path=os.path.join(work, "layers.ora"), **IMAGE)]))
EOF

run() {
  local name=$1 json=$2 threads=$3
  local out="$work/out-$name" stats="$work/stats"
  local status=0
  QUILLMOTE_LOG=error /usr/bin/time -f "%e %M" -o "$stats" "$bin" render-png "$json" "$out" -t "$threads" \
    >/dev/null 2>"$work/err" || status=$?
  read -r secs kib < <(tail -n 1 "$stats")
  printf '%s: %s s, %d MiB peak, status %d\n' "$name" "$secs" $((kib / 1024)) "$status"
  rm -rf "$out"
}

run doubling-24-levels "$work/doubling.json" 1
run four-16384-frames-4-threads "$work/huge_frames.json" 4
run one-16384-picture-4-spellings-8-threads "$work/spellings.json" 8
run ora-8-layers-one-255MiB-entry "$work/layers.json" 1
