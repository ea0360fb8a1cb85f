#!/usr/bin/env bash
# Time and peak memory (maximum resident set) of `play` on packages that
# once expanded without bound or took time out of all proportion:
#   - 600 image entries of 1 MiB of zeros in a package of under 700 KB;
#   - a package of under 2 KB whose image map replaces the one-character key
#     "a" by a path of 1 MiB, in a scene whose text holds "a" 4000 times;
#   - a package of about 2 KB whose scene has 100 image nodes of the path
#     "Q", which the image map turns into a path of 1 MiB, the manifest
#     listing that scene once, 8 times and 30 times (about 100 MiB each);
#   - a package of about 11 KB whose image map has 4000 keys "k0" ... "k3999"
#     and whose scene holds 1 MB of "k", where every place starts a key;
#   - a package of about 8 KB whose manifest lists one scene of 130 bytes
#     2 000 000 times;
#   - a package whose directory says its image entry holds 10 bytes, which
#     inflates to 200 MiB.
# All but three are refused before any window opens, so no display is
# needed; the scene listed once, the one of 4000 keys and the one listed
# 2 000 000 times load, and then end without a display. Each case prints "<case>: <seconds> s (<user> s user,
# <system> s system), <MiB> MiB peak, <MiB> MiB written, status <n>,
# <files left in TMPDIR>, <package size>" and then the error line.
#
#   bash bench/package_reliability.sh build [path/to/quillmote] [case ...]
#
# Given case names, only those cases run.
#
# Every run is held to 4 GiB of address space, so that a build that does
# not refuse them fails instead of taking the machine's memory. The
# packages live in a private temporary directory that is removed again.
set -euo pipefail
build=${1:-build}
bin=$(realpath "${2:-$build/quillmote}")
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-package-reliability-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import json, sys, zipfile
work = sys.argv[1]
rect = {"id": 1, "kind": "rect", "x": 0, "y": 0, "width": 16, "height": 16, "z_level": 0,
        "fill_color": "#ff0000", "stroke_color": "", "stroke_width": 0, "alpha": 1}

def scene(extra=None):
    doc = {"scene": {"frames": 1, "fill_color": "black", "width": 16, "height": 16, "children": [1]},
           "nodes": [dict(rect)]}
    if extra:
        doc["nodes"][0]["note"] = extra  # an unknown member, skipped by the reader
    return json.dumps(doc)

def image_scene(path, count):
    doc = {"scene": {"frames": 1, "fill_color": "black", "width": 16, "height": 16,
                     "children": list(range(1, count + 1))},
           "nodes": [{"id": i, "kind": "image", "x": 0, "y": 0, "width": 16, "height": 16, "z_level": 0,
                      "alpha": 1, "path": path, "keep_aspect": False} for i in range(1, count + 1)]}
    return json.dumps(doc)

def package(name, entries, image_map, listed=1):
    with zipfile.ZipFile(f"{work}/{name}", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for entry, data in entries:
            z.writestr(entry, data)
        z.writestr("qmpackage.json", json.dumps({"scenes": ["scenes/s0.json"] * listed, "fps": 24,
                                                 "image_map": image_map}))

mib = bytes(1 << 20)
package("many-images.qmpkg",
        [("scenes/s0.json", scene())] + [(f"images/{i}", mib) for i in range(600)], {})
package("long-path.qmpkg", [("scenes/s0.json", scene("a" * 4000))], {"a": "images/" + "x" * (1 << 20)})
for listed in (1, 8, 30):
    package(f"listed-{listed}.qmpkg", [("scenes/s0.json", image_scene("Q", 100))],
            {"Q": "images/" + "x" * (1 << 20)}, listed)
package("many-keys.qmpkg", [("scenes/s0.json", scene("k" * 1000000))],
        {f"k{i}": f"images/{i}" for i in range(4000)})

def small_scene(name):
    return json.dumps({"scene": {"name": name, "frames": 1, "fill_color": "black", "width": 16, "height": 16,
                                 "children": [], "cues": [0]}, "nodes": []}, separators=(",", ":"))
small = small_scene("")
small = small_scene("x" * (130 - len(small)))
assert len(small) == 130
with zipfile.ZipFile(f"{work}/listed-2000000.qmpkg", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("a", small)
    z.writestr("qmpackage.json", json.dumps({"scenes": ["a"] * 2000000, "fps": 24, "image_map": {}},
                                            separators=(",", ":")))

# The sizes of images/big in its local header and in the directory say 10.
import struct
path = f"{work}/understated-size.qmpkg"
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("scenes/s0.json", scene())
    z.writestr("images/big", bytes(200 << 20))
    z.writestr("qmpackage.json", json.dumps({"scenes": ["scenes/s0.json"], "fps": 24, "image_map": {}}))
data = bytearray(open(path, "rb").read())
with zipfile.ZipFile(path) as z:
    info = z.getinfo("images/big")
    local = info.header_offset
    struct.pack_into("<I", data, local + 22, 10)  # uncompressed size, local header
    at = 0
    while True:  # the directory record whose local header offset is that of images/big
        at = data.find(b"PK\x01\x02", at)
        if struct.unpack_from("<I", data, at + 42)[0] == local:
            break
        at += 4
    struct.pack_into("<I", data, at + 24, 10)  # uncompressed size, directory
open(path, "wb").write(data)
EOF

shift $(($# < 2 ? $# : 2))
wanted=" $* "
run() {
  local name=$1 pkg=$2
  if [ "$wanted" != "  " ] && [[ "$wanted" != *" $name "* ]]; then return; fi
  local tmp="$work/tmp-$name" stats="$work/stats" status=0
  mkdir -p "$tmp"
  (ulimit -v 4194304 && exec env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$tmp" QUILLMOTE_LOG=error \
    /usr/bin/time -f "%e %U %S %M %O" -o "$stats" "$bin" play "$pkg") >/dev/null 2>"$work/err" || status=$?
  read -r secs user sys kib blocks < <(tail -n 1 "$stats")
  printf '%s: %s s (%s s user, %s s system), %d MiB peak, %d MiB written, status %d, %d files left, package %d bytes\n' \
    "$name" "$secs" "$user" "$sys" $((kib / 1024)) $((blocks / 2048)) "$status" \
    "$(find "$tmp" -mindepth 1 | wc -l)" "$(stat -c %s "$pkg")"
  tail -n 1 "$work/err" | cut -c 1-200
  rm -rf "$tmp"
}

run 600-images-of-1MiB "$work/many-images.qmpkg"
run 1-char-key-to-1MiB-path "$work/long-path.qmpkg"
for listed in 1 8 30; do
  run "scene-of-100-MiB-listed-$listed-times" "$work/listed-$listed.qmpkg"
done
run 4000-keys-1MB-scene "$work/many-keys.qmpkg"
run 130-byte-scene-listed-2000000-times "$work/listed-2000000.qmpkg"
run image-entry-of-10-bytes-inflating-to-200-MiB "$work/understated-size.qmpkg"
