#!/usr/bin/python3
"""The best peer for bench/render_png.sh: the frames of the mixed scene
(bench/mixed_scene.hpp) drawn with pycairo, PangoCairo and librsvg and
written as PNG files by cairo, one process per core.

    peer_render.py MIXED_JSON OUTPUT_DIR FRAMES PROCESSES

FRAMES is a comma-separated list of frame numbers, as render-png takes it.
The parent reads the animation and prepares what a careful program keeps
between frames (the picture decoded, the SVG parsed, each text laid out,
the code coloured once), then forks PROCESSES workers that each draw an
equal share of the list. It draws the same nodes as QuillMote does, with
the same kinds of work (filled and stroked shapes, trimmed curves, a
rotated clipped group, prose, coloured code, a picture with alpha and an
SVG drawing); positions follow the same keyframes, though the pixels need
not match ours.
"""
import json
import math
import os
import re
import sys

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
gi.require_version("Rsvg", "2.0")
from gi.repository import Pango, PangoCairo, Rsvg  # noqa: E402


def at(value, frame):
    """A constant, or keyframes interpolated linearly and held at the ends."""
    if isinstance(value, dict) and "expr" in value:
        return value["expr"]
    if not (isinstance(value, dict) and "values" in value):
        return value
    keys = value["values"]
    if frame <= keys[0]["frame"]:
        return keys[0]["value"]
    for a, b in zip(keys, keys[1:]):
        if frame <= b["frame"]:
            t = (frame - a["frame"]) / (b["frame"] - a["frame"])
            return a["value"] + (b["value"] - a["value"]) * t
    return keys[-1]["value"]


def rgb(text):
    if not text:
        return None
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255 for i in (0, 2, 4))


CPP_KEYWORDS = r"\b(template|void|const|for|static_cast|return|int|auto)\b"


def coloured_code(text):
    """Pango markup for C++ in three colours, as a small highlighter would."""
    out = []
    for line in text.split("\n"):
        comment = ""
        if "//" in line:
            line, comment = line.split("//", 1)
            comment = "//" + comment
        line = line.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        line = re.sub(CPP_KEYWORDS, r'<span foreground="#a71d5d">\1</span>', line)
        line = re.sub(r"\b(\d+)\b", r'<span foreground="#0086b3">\1</span>', line)
        if comment:
            line += '<span foreground="#969896">' + comment.replace("<", "&lt;") + "</span>"
        out.append(line)
    return "\n".join(out)


class Scene:
    def __init__(self, path):
        with open(path) as f:
            doc = json.load(f)[0]
        self.scene = doc["scene"]
        self.nodes = {n["id"]: n for n in doc["nodes"] if "id" in n}
        for n in doc["nodes"]:
            if "id" not in n:  # a path's commands come as one object each
                self.nodes[n["id"]] = n
        self.pictures = {}
        self.drawings = {}
        self.layouts = {}
        probe = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
        for n in self.nodes.values():
            if n["kind"] == "image":
                if n["path"].endswith(".svg"):
                    self.drawings[n["id"]] = Rsvg.Handle.new_from_file(n["path"])
                else:
                    self.pictures[n["id"]] = cairo.ImageSurface.create_from_png(n["path"])
            elif n["kind"] == "text":
                span = self.nodes[n["children"][0]]
                layout = PangoCairo.create_layout(probe)
                font = Pango.FontDescription.from_string(at(span["font"], 0))
                font.set_absolute_size(at(span["font_size"], 0) * Pango.SCALE)
                layout.set_font_description(font)
                if "sh_language" in n:
                    layout.set_markup(coloured_code(span["text"]), -1)
                else:
                    layout.set_text(span["text"], -1)
                self.layouts[n["id"]] = layout

    def draw(self, frame, out_dir):
        s = self.scene
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, s["width"], s["height"])
        ctx = cairo.Context(surface)
        ctx.set_source_rgb(*rgb(s["fill_color"]))
        ctx.paint()
        roots = [self.nodes[i] for i in s["children"]]
        for node in sorted(roots, key=lambda n: n.get("z_level", 0)):
            self.node(ctx, node, frame)
        surface.write_to_png(os.path.join(out_dir, "frame%d.png" % frame))

    def paint(self, ctx, node, frame):
        alpha = at(node.get("alpha", 1), frame)
        fill = rgb(node.get("fill_color", ""))
        stroke = rgb(node.get("stroke_color", ""))
        if fill:
            ctx.set_source_rgba(*fill, alpha)
            ctx.fill_preserve()
        if stroke and node.get("stroke_width", 0) > 0:
            ctx.set_source_rgba(*stroke, alpha)
            ctx.set_line_width(node["stroke_width"])
            ctx.stroke_preserve()
        ctx.new_path()

    def node(self, ctx, node, frame):
        kind = node["kind"]
        x, y = at(node.get("x", 0), frame), at(node.get("y", 0), frame)
        w, h = at(node.get("width", 0), frame), at(node.get("height", 0), frame)
        ctx.save()
        if kind == "rect":
            ctx.rectangle(x, y, w, h)
            self.paint(ctx, node, frame)
        elif kind == "ellipse":
            ctx.save()
            ctx.translate(x + w / 2, y + h / 2)
            ctx.scale(w / 2, h / 2)
            ctx.arc(0, 0, 1, 0, 2 * math.pi)
            ctx.restore()
            self.paint(ctx, node, frame)
        elif kind == "path":
            self.trimmed_path(ctx, node, frame)
        elif kind == "group":
            ctx.translate(x + w / 2, y + h / 2)
            ctx.rotate(math.radians(at(node.get("rotation", 0), frame)))
            ctx.translate(-w / 2, -h / 2)
            ctx.rectangle(node["clip_x"] * w, node["clip_y"] * h, node["clip_w"] * w, node["clip_h"] * h)
            ctx.clip()
            for child in node["children"]:
                self.node(ctx, self.nodes[child], frame)
        elif kind == "text":
            span = self.nodes[node["children"][0]]
            ctx.move_to(x, y)
            if "sh_language" not in node:
                ctx.set_source_rgb(*rgb(at(span["fill_color"], frame)))
            else:
                ctx.set_source_rgb(*rgb(node["fill_color"]))
            PangoCairo.show_layout(ctx, self.layouts[node["id"]])
        elif kind == "image":
            alpha = at(node.get("alpha", 1), frame)
            if node["id"] in self.pictures:
                picture = self.pictures[node["id"]]
                scale = min(w / picture.get_width(), h / picture.get_height())
                ctx.translate(x + (w - picture.get_width() * scale) / 2, y + (h - picture.get_height() * scale) / 2)
                ctx.scale(scale, scale)
                ctx.set_source_surface(picture, 0, 0)
                ctx.paint_with_alpha(alpha)
            else:
                viewport = Rsvg.Rectangle()
                viewport.x, viewport.y, viewport.width, viewport.height = x, y, w, h
                self.drawings[node["id"]].render_document(ctx, viewport)
        ctx.restore()

    def trimmed_path(self, ctx, node, frame):
        commands = [self.nodes[i] for i in node["children"]]
        px = py = 0.0
        for c in commands:
            if c["kind"] == "move":
                px, py = c["x"], c["y"]
                ctx.move_to(px, py)
            elif c["kind"] == "cubic":
                ctx.curve_to(px + c["c1_x"], py + c["c1_y"], c["x"] + c["c2_x"], c["y"] + c["c2_y"], c["x"], c["y"])
                px, py = c["x"], c["y"]
        length = 0.0
        last = None
        for kind, points in ctx.copy_path_flat():
            if kind in (cairo.PATH_MOVE_TO, cairo.PATH_LINE_TO):
                if last is not None and kind == cairo.PATH_LINE_TO:
                    length += math.hypot(points[0] - last[0], points[1] - last[1])
                last = points
        start, end = at(node["crop_start"], frame), at(node["crop_end"], frame)
        ctx.set_dash([0, length * start, max(length * (end - start), 0), length * 2])
        ctx.set_source_rgb(*rgb(node["stroke_color"]))
        ctx.set_line_width(node["stroke_width"])
        ctx.stroke()


def main():
    json_path, out_dir, frames, processes = sys.argv[1:5]
    frames = [int(f) for f in frames.split(",") if f]
    processes = max(1, int(processes))
    os.makedirs(out_dir, exist_ok=True)
    scene = Scene(json_path)
    children = []
    for k in range(processes):
        share = frames[k::processes]
        if not share:
            continue
        pid = os.fork()
        if pid == 0:
            for frame in share:
                scene.draw(frame, out_dir)
            os._exit(0)
        children.append(pid)
    status = 0
    for pid in children:
        _, code = os.waitpid(pid, 0)
        status = status or code
    sys.exit(1 if status else 0)


if __name__ == "__main__":
    main()
