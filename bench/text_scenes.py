#!/usr/bin/env python3
"""Writes the text-heavy animations of bench/text_runs.sh into a directory.

texts_100k.json  20 frames, each showing 100 KB of text no other frame shows
typewriter.json  a 24 KB text revealed over 200 frames
text_1m.json     one frame of a 1 MB text
code_2m.json     one frame of 2.2 MB of highlighted Python
labels.json      24 frames of 300 short labels moving over a 1080p scene
column_N.json    one frame of a column of N one-line texts (N = 100, 1000, 2000),
                 each placed by default_x / default_y
fallback.json    20 frames of 1 200 characters DejaVu Sans lacks (symbols, CJK, Hangul,
                 letters of other scripts), none shown in two frames
emoji.json       20 frames of 300 emoji (pictographs, skin tones, ZWJ sequences, flags,
                 keycaps), each frame's its own
"""

import json
import random
import sys
import unicodedata


def span(node_id, text, size=16):
    return {"id": node_id, "kind": "t_span", "text": text,
            "fill_color": {"expr": "black"}, "stroke_color": {"expr": ""},
            "stroke_width": {"expr": 0}, "alpha": {"expr": 1},
            "font": {"expr": "DejaVu Sans"}, "font_size": {"expr": size},
            "font_weight": {"expr": 400}, "italic": {"expr": False}}


def group(node_id, children, size=16):
    node = span(node_id, "", size)
    del node["text"]
    node["kind"] = "t_group"
    node["children"] = children
    return node


def text(node_id, children, x=0, y=0, size=16, language=None):
    return {"id": node_id, "kind": "text", "x": x, "y": y, "z_level": 0,
            "fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1,
            "font": "DejaVu Sans", "font_size": size, "font_weight": 400, "italic": False,
            "sh_language": language, "children": children}


def scene(name, frames, roots, nodes, width=1920, height=1080):
    return [{"scene": {"name": name, "frames": frames, "fill_color": "white",
                       "width": width, "height": height, "children": roots, "cues": []},
             "nodes": nodes}]


def held(values):
    """A keyframed value showing values[f] at frame f."""
    return {"values": [{"frame": f, "value": v, "tr": "S"} for f, v in enumerate(values)]}


def prose(chars, seed, line=80):
    rng = random.Random(seed)
    out, col = [], 0
    size = 0
    while size < chars:
        word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
        if col + len(word) > line:
            out.append("\n")
            col = 0
        else:
            out.append(" ")
            col += 1
        out.append(word)
        col += len(word)
        size += len(word) + 1
    return "".join(out)[:chars]


def python_code(chars):
    block = (
        "def frame_{n}(scene, t):\n"
        "    \"\"\"Moves the {n}th box.\"\"\"\n"
        "    x = scene.width * (t / 48.0) + {n}\n"
        "    if x > scene.width:\n"
        "        x -= scene.width  # wrap around\n"
        "    return {{'x': x, 'y': {n} % 1080, 'label': f'box {n}'}}\n\n"
    )
    out, n = [], 0
    while sum(map(len, out)) < chars:
        out.append(block.format(n=n))
        n += 1
    return "".join(out)[:chars]


def assigned(first, last):
    return [chr(c) for c in range(first, last + 1) if unicodedata.category(chr(c)) not in ("Cn", "Co")]


def lines(clusters, per_line=60):
    return "\n".join("".join(clusters[i:i + per_line]) for i in range(0, len(clusters), per_line))


def fallback_frames(frames):
    """Characters that need fallback fonts, frame f showing its own share of them."""
    symbols = [c for c in assigned(0x2190, 0x2BFF) + assigned(0x1F300, 0x1F6FF)]
    letters = (assigned(0x0900, 0x097F) + assigned(0x0E01, 0x0E5B) + assigned(0x10A0, 0x10FF)
               + assigned(0x1200, 0x137F) + assigned(0x0D80, 0x0DFF) + assigned(0x1780, 0x17FF))
    out = []
    for f in range(frames):
        share = symbols[f * len(symbols) // frames:(f + 1) * len(symbols) // frames]
        cjk = [chr(0x4E00 + f * 600 + i) for i in range(600)]
        hangul = [chr(0xAC00 + f * 200 + i) for i in range(200)]
        other = letters[f * 200 % len(letters):][:200]
        out.append(lines(share + cjk + hangul + other))
    return out


def emoji_frames(frames):
    """Emoji clusters: pictographs alone and with skin tones, ZWJ sequences, flags and keycaps."""
    pictographs = assigned(0x1F300, 0x1F5FF) + assigned(0x1F600, 0x1F64F) + assigned(0x1F680, 0x1F6FF)
    people = [chr(c) for c in range(0x1F466, 0x1F46A)] + [chr(c) for c in range(0x1F645, 0x1F64F)]
    regions = [chr(0x1F1E6 + i) for i in range(26)]
    out = []
    for f in range(frames):
        share = pictographs[f * 200 % len(pictographs):][:200]
        tone = chr(0x1F3FB + f % 5)
        toned = [p + tone for p in people]
        joined = [people[i % 4] + "\u200d" + people[(i + f) % 4] for i in range(20)]
        flags = [regions[(f + i) % 26] + regions[(3 * f + i) % 26] for i in range(50)]
        keycaps = [f"{i % 10}\ufe0f\u20e3" for i in range(16)]
        out.append(lines(share + toned + joined + flags + keycaps, 40))
    return out


def write(directory, name, animation):
    with open(f"{directory}/{name}", "w", encoding="utf-8") as f:
        json.dump(animation, f)


def main(directory):
    write(directory, "texts_100k.json",
          scene("texts", 20, [1], [text(1, [2]), span(2, held([prose(100_000, f) for f in range(20)]))]))

    full = prose(24_000, 99)
    reveal = [full[: len(full) * f // 199] for f in range(200)]
    write(directory, "typewriter.json",
          scene("typewriter", 200, [1], [text(1, [2]), span(2, held(reveal))]))

    write(directory, "text_1m.json", scene("one", 1, [1], [text(1, [2]), span(2, prose(1_000_000, 5))]))

    write(directory, "code_2m.json",
          scene("code", 1, [1], [text(1, [2], language="python"), span(2, python_code(2_200_000))]))

    nodes, roots = [], []
    for i in range(300):
        tid = 1 + 2 * i
        x = {"values": [{"frame": 0, "value": (i % 20) * 90, "tr": "L"},
                        {"frame": 23, "value": (i % 20) * 90 + 40, "tr": "L"}]}
        nodes += [text(tid, [tid + 1], x=x, y=(i // 20) * 70 + 20, size=18),
                  span(tid + 1, f"Label {i}", 18)]
        roots.append(tid)
    write(directory, "labels.json", scene("labels", 24, roots, nodes))

    for n in (100, 1000, 2000):
        nodes = [{"id": 1, "kind": "group", "x": 0, "y": 0, "width": 1920, "height": 1080,
                  "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1,
                  "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1920, "clip_h": 1080,
                  "layout": {"kind": "column", "gap": 2, "align": 0, "reserve": False},
                  "children": [2 + 3 * i for i in range(n)]}]
        for i in range(n):
            tid = 2 + 3 * i
            nodes += [text(tid, [tid + 1], x={"fn": "default_x", "node": tid},
                           y={"fn": "default_y", "node": tid}, size=12),
                      group(tid + 1, [tid + 2], 12), span(tid + 2, f"Line {i} of the column", 12)]
        write(directory, f"column_{n}.json", scene("column", 1, [1], nodes))

    write(directory, "fallback.json",
          scene("fallback", 20, [1], [text(1, [2]), span(2, held(fallback_frames(20)))]))
    write(directory, "emoji.json", scene("emoji", 20, [1], [text(1, [2]), span(2, held(emoji_frames(20)))]))


if __name__ == "__main__":
    main(sys.argv[1])
