/*
 * Builds a benchmark scene from generated text and pixels: each node is formatted as a JSON object
 * string, collected in order, and joined into one document at the end. Node ids come from one
 * running counter, and a separate list keeps the ids of top-level nodes, which become the scene's
 * children. Animated properties are two-keyframe tracks made by `linear`, spliced in wherever a
 * plain number could stand. Both random generators use fixed seeds, so every call writes the same
 * scene, picture and drawing.
 */
#pragma once
// The mixed 1080p scene of the frame benchmarks: 48 frames of moving
// shapes, three trimmed waves, a rotating clipped group, a paragraph of
// prose, highlighted C++ on a panel, a photo-like PNG picture (translucent
// for its first half, so it goes through an offscreen) and a layered SVG.
// Everything is generated: `write_mixed_scene` writes mixed.json,
// picture.png and drawing.svg into a directory, with absolute image paths.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "renderer_raster/png_encode.hpp"

namespace mixed_scene {

// Also the default last keyframe of `linear`, so a track with default frames ends on frame 47.
inline constexpr int kFrames = 48;

namespace detail {

// Up to six significant digits, so 1234567 prints as 1.23457e+06 and 0.35 prints as 0.35; either
// form is a valid JSON number.
inline std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// A value moving linearly from `a` at frame `f0` to `b` at frame `f1`.
inline std::string linear(double a, double b, int f0 = 0, int f1 = kFrames - 1) {
  // For example, linear(0.4, 1) gives {"values": [{"frame": 0, "value": 0.4, "tr": "S"}, {"frame":
  // 47, "value": 1, "tr": "L"}]}.
  return R"({"values": [{"frame": )" + std::to_string(f0) + R"(, "value": )" + num(a) +
         R"(, "tr": "S"}, {"frame": )" + std::to_string(f1) + R"(, "value": )" + num(b) + R"(, "tr": "L"}]})";
}

// Escapes only double quotes, backslashes and newlines, so the text `say "hi"` followed by a
// newline becomes "say \"hi\"\n".
inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// `alpha` is raw JSON text, so it can be a number such as "0.85" or a keyframe object from
// `linear`.
inline std::string style(const std::string& fill, const std::string& stroke, double width,
                         const std::string& alpha = "1") {
  return R"("fill_color": )" + quoted(fill) + R"(, "stroke_color": )" + quoted(stroke) +
         R"(, "stroke_width": )" + num(width) + R"(, "alpha": )" + alpha;
}

// `x`, `y` and `style_fields` are spliced in verbatim, so they may hold tracks; `style_fields`
// must be a comma-separated field list without braces.
inline std::string shape(int id, const char* kind, const std::string& x, const std::string& y, double w,
                         double h, const std::string& style_fields, int z = 0) {
  return R"({"id": )" + std::to_string(id) + R"(, "kind": ")" + kind + R"(", "z_level": )" +
         std::to_string(z) + R"(, "x": )" + x + R"(, "y": )" + y + R"(, "width": )" + num(w) +
         R"(, "height": )" + num(h) + ", " + style_fields + "}";
}

// {3, 5} gives "[3, 5]"; an empty list gives "[]".
inline std::string ids(const std::vector<int>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// With `inherited` each value is wrapped, e.g. a size of 26 becomes {"expr": 26}; spans use the
// wrapped form and their text node the plain one.
inline std::string text_style(const std::string& colour, const char* font, double size, int weight,
                              bool inherited) {
  auto wrap = [&](const std::string& v) { return inherited ? R"({"expr": )" + v + "}" : v; };
  return R"("fill_color": )" + wrap(quoted(colour)) + R"(, "stroke_color": )" + wrap("\"\"") +
         R"(, "stroke_width": )" + wrap("0") + R"(, "alpha": )" + wrap("1") + R"(, "font": )" +
         wrap(quoted(font)) + R"(, "font_size": )" + wrap(num(size)) + R"(, "font_weight": )" +
         wrap(std::to_string(weight)) + R"(, "italic": )" + wrap("false");
}

// Opening truncates an existing file; a failed open or write leaves the stream failed and throws
// with the path.
inline void write_bytes(const std::string& path, const void* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// 480 x 320: smooth colour fields with fine noise (so that it compresses
// like a photograph) and a soft transparent border.
inline std::vector<std::uint8_t> picture_png() {
  const std::uint32_t w = 480, h = 320;
  // Rows top to bottom, four bytes (RGBA) per pixel.
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  std::mt19937 rng(42);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = x / double(w), v = y / double(h);
      // One noise value per pixel is added to all three colour channels, so the noise shifts
      // brightness rather than hue.
      const double noise = std::uniform_real_distribution<double>(-12, 12)(rng);
      auto clamp = [](double c) {
        return static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, c))));
      };
      // Distance in pixels to the nearest edge.
      const double edge = std::fmin(std::fmin(x, w - 1 - x), std::fmin(y, h - 1 - y));
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      p[0] = clamp(40 + 180 * u + 30 * std::sin(9 * v) + noise);
      p[1] = clamp(90 + 120 * v + 25 * std::cos(7 * u) + noise);
      p[2] = clamp(200 - 140 * u * v + noise);
      // Alpha is 0 on the outermost pixels and rises by 16 per pixel inward: 15 pixels in gives
      // 240, 16 gives 256, clamped to 255.
      p[3] = clamp(edge * 16);
    }
  }
  auto png = renderer_raster::encode_png_rgba(rgba, w, h);
  // A failed encode throws with the encoder's message instead of returning an empty picture.
  if (!png) throw std::runtime_error(png.error().message);
  return std::move(png).value();
}

inline const char* drawing_svg() {
  // Three labelled layers (sky, hills, frame) in a 300 × 300 view box; the image node scales it
  // between 260 and 340 pixels square.
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" width="300" height="300" viewBox="0 0 300 300">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#8ecae6"/><stop offset="1" stop-color="#fefae0"/>
    </linearGradient>
  </defs>
  <g inkscape:label="sky" inkscape:groupmode="layer">
    <rect x="10" y="10" width="280" height="280" rx="24" fill="url(#sky)"/>
    <circle cx="210" cy="90" r="36" fill="#ffb703"/>
  </g>
  <g inkscape:label="hills" inkscape:groupmode="layer">
    <path d="M10 220 C70 160 130 170 180 210 C220 180 260 170 290 200 L290 266 Q290 290 266 290 L34 290 Q10 290 10 266 Z" fill="#588157"/>
    <path d="M10 250 C90 210 170 230 290 240 L290 266 Q290 290 266 290 L34 290 Q10 290 10 266 Z" fill="#3a5a40" opacity="0.9"/>
  </g>
  <g inkscape:label="frame" inkscape:groupmode="layer">
    <rect x="10" y="10" width="280" height="280" rx="24" fill="none" stroke="#023047" stroke-width="8"/>
  </g>
</svg>
)svg";
}

}  // namespace detail

// The animation JSON of the scene, with its pictures at these paths.
inline std::string animation_json(const std::string& picture_path, const std::string& svg_path) {
  using namespace detail;
  std::vector<std::string> nodes;
  std::vector<int> roots;
  // Ids start at 1 and rise in creation order, so every node id is unique.
  int next = 1;

  // Shapes drifting across the frame.
  std::mt19937 rng(7);
  // A new distribution per call but one shared generator, so the order of draws fixes every value;
  // inserting a draw earlier changes every later shape.
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const char* palette[] = {"#e63946", "#f4a261", "#2a9d8f", "#264653", "#e9c46a", "#8338ec", "#3a86ff"};
  for (int i = 0; i < 40; ++i) {
    const int id = next++;
    // Declarators are initialised in order, so x, y, dx and dy take four consecutive draws.
    const double x = uni(-100, 1800), y = uni(-50, 1000), dx = uni(-300, 300), dy = uni(-120, 120);
    const std::string fill = palette[i % 7];
    const std::string st =
        style(fill, i % 3 == 0 ? "#1d3557" : "", i % 3 == 0 ? 4 : 0, i % 4 == 0 ? linear(0.4, 1) : "0.85");
    nodes.push_back(shape(id, i % 2 ? "ellipse" : "rect", linear(x, x + dx), linear(y, y + dy), uni(40, 180),
                          uni(40, 180), st));
    roots.push_back(id);
  }

  // Three trimmed waves across the whole width.
  for (int wave = 0; wave < 3; ++wave) {
    const int id = next++;
    std::vector<int> cmds;
    std::string children;
    // Baselines 260, 480 and 700 with amplitudes 60, 85 and 110.
    const double y0 = 260 + wave * 220, amp = 60 + wave * 25;
    const int move = next++;
    cmds.push_back(move);
    // The wave starts 20 pixels left of the frame.
    children += R"({"id": )" + std::to_string(move) + R"(, "kind": "move", "x": -20, "y": )" + num(y0) + "}";
    for (int s = 0; s < 12; ++s) {
      const int c = next++;
      cmds.push_back(c);
      const double sign = s % 2 ? -1 : 1;
      // Segment s ends at -20 + (s + 1) × 165, so the twelfth ends at 1960, past the 1920-pixel
      // width; the sign flips the bulge on each segment.
      children += R"(, {"id": )" + std::to_string(c) + R"(, "kind": "cubic", "x": )" +
                  num(-20 + (s + 1) * 165.0) + R"(, "y": )" + num(y0) + R"(, "c1_x": 55, "c1_y": )" +
                  num(-sign * amp) + R"(, "c2_x": -55, "c2_y": )" + num(-sign * amp) + "}";
    }
    // The visible span starts at 0.1 → 1 (frames 0–36) and its start moves 0 → 0.35 over frames
    // 24–47; stroke widths are 6, 8 and 10, with no fill.
    nodes.push_back(R"({"id": )" + std::to_string(id) + R"(, "kind": "path", "z_level": 1, "crop_start": )" +
                    linear(0, 0.35, 24, kFrames - 1) + R"(, "crop_end": )" + linear(0.1, 1, 0, 36) + ", " +
                    style("", palette[(wave * 2 + 1) % 7], 6 + wave * 2) + R"(, "children": )" + ids(cmds) +
                    "}");
    // One entry holding thirteen comma-separated objects; it expands correctly only because the
    // final join puts a comma between entries.
    nodes.push_back(children);
    // Only the path is a root; its commands are reached through `children`.
    roots.push_back(id);
  }

  // A rotating group of shapes, clipped to the middle of its box.
  {
    const int id = next++;
    std::vector<int> kids;
    for (int i = 0; i < 12; ++i) {
      const int k = next++;
      kids.push_back(k);
      // A 4 × 3 grid: columns at 0, 130, 260 and 390, rows at 0, 120 and 240, with 150 × 110
      // shapes that overlap their neighbours.
      nodes.push_back(shape(k, i % 2 ? "rect" : "ellipse", num((i % 4) * 130.0), num((i / 4) * 120.0), 150,
                            110, style(palette[(i + 3) % 7], "#ffffff", 3)));
    }
    // The group's id was taken before its children's but it is pushed after them; it turns 0 → 75
    // over the whole animation.
    nodes.push_back(
        R"({"id": )" + std::to_string(id) +
        R"(, "kind": "group", "x": 1280, "y": 520, "width": 520, "height": 360, "alpha": 1, "rotation": )" +
        linear(0, 75) +
        R"(, "pivot_x": 0.5, "pivot_y": 0.5, "scale_x": 1, "scale_y": 1, "z_level": 2, "clip_x": 0.08, "clip_y": 0.1, "clip_w": 0.84, "clip_h": 0.8, "layout": {"kind": "center"}, "children": )" +
        ids(kids) + "}");
    roots.push_back(id);
  }

  // Prose.
  {
    const int id = next++, span = next++;
    const std::string prose =
        "Frames are drawn once and written many times: a preview in the editor,\n"
        "a numbered file for the video encoder, a page of a document. Each one\n"
        "passes through the same few stages, evaluation, drawing, encoding and\n"
        "the write, and the slowest of them sets the pace of the whole export.\n"
        "Flat artwork compresses well; photographs and soft shadows do not.";
    // The paragraph rises from y 860 to 820 over frames 0–12, then holds.
    nodes.push_back(R"({"id": )" + std::to_string(id) + R"(, "kind": "text", "z_level": 3, "x": 80, "y": )" +
                    linear(860, 820, 0, 12) + ", " + text_style("#1d3557", "DejaVu Sans", 26, 400, false) +
                    R"(, "children": [)" + std::to_string(span) + "]}");
    nodes.push_back(R"({"id": )" + std::to_string(span) + R"(, "kind": "t_span", "text": )" + quoted(prose) +
                    ", " + text_style("#1d3557", "DejaVu Sans", 26, 400, true) + "}");
    roots.push_back(id);
  }

  // Highlighted code on a light panel.
  {
    const int panel = next++, id = next++, span = next++;
    // The panel (z 3) sits under the code text (z 4).
    nodes.push_back(shape(panel, "rect", "60", "40", 820, 330, style("#fbfbfd", "#c9ccd6", 2), 3));
    const std::string code =
        "template <PngFilter F>\n"
        "void filter(const std::uint8_t* raw, std::size_t n,\n"
        "            std::uint8_t* above, std::uint8_t* out) {\n"
        "  for (std::size_t k = 0; k < n; ++k) {\n"
        "    out[k] = static_cast<std::uint8_t>(raw[k] - above[k]);\n"
        "    above[k] = raw[k];  // the next row's reference\n"
        "  }\n"
        "}\n";
    nodes.push_back(
        R"({"id": )" + std::to_string(id) +
        R"(, "kind": "text", "z_level": 4, "x": 90, "y": 70, "sh_language": "cpp", "sh_theme": "InspiredGitHub", )" +
        text_style("#4c4f69", "DejaVu Sans Mono", 24, 400, false) + R"(, "children": [)" +
        std::to_string(span) + "]}");
    nodes.push_back(R"({"id": )" + std::to_string(span) + R"(, "kind": "t_span", "text": )" + quoted(code) +
                    ", " + text_style("#4c4f69", "DejaVu Sans Mono", 24, 400, true) + "}");
    roots.push_back(panel);
    roots.push_back(id);
  }

  // The pictures.
  {
    const int png = next++, svg = next++;
    // Slides from x 980 to 1320 while its alpha climbs 0.5 → 1 over frames 0–24.
    nodes.push_back(R"({"id": )" + std::to_string(png) + R"(, "kind": "image", "z_level": 5, "x": )" +
                    linear(980, 1320) + R"(, "y": 60, "width": 480, "height": 320, "alpha": )" +
                    linear(0.5, 1, 0, 24) + R"(, "path": )" + quoted(picture_path) +
                    R"(, "keep_aspect": true, "children": []})");
    // Width and height share one track, so the drawing stays square as it grows from 260 to 340.
    nodes.push_back(
        R"({"id": )" + std::to_string(svg) + R"(, "kind": "image", "z_level": 5, "x": 960, "y": )" +
        linear(640, 560) + R"(, "width": )" + linear(260, 340) + R"(, "height": )" + linear(260, 340) +
        R"(, "alpha": 1, "path": )" + quoted(svg_path) + R"(, "keep_aspect": true, "children": []})");
    roots.push_back(png);
    roots.push_back(svg);
  }

  // A one-element array holding the scene, whose children are the root ids, followed by the flat
  // list of every node.
  std::string json = R"([{"scene": {"name": "Mixed", "frames": )" + std::to_string(kFrames) +
                     R"(, "fill_color": "#f1faee", "width": 1920, "height": 1080, "children": )" +
                     ids(roots) + R"(, "cues": [0]}, "nodes": [)";
  // The first entry is preceded by a newline, every later one by a comma and newline.
  for (std::size_t i = 0; i < nodes.size(); ++i) json += (i ? ",\n" : "\n") + nodes[i];
  return json + "\n]}]\n";
}

// Writes mixed.json, picture.png and drawing.svg into `dir` (which must
// exist) and returns the path of mixed.json.
inline std::string write_mixed_scene(const std::string& dir) {
  // Paths are `dir` joined with "/", so they are absolute only when `dir` is.
  const std::string picture = dir + "/picture.png", svg = dir + "/drawing.svg", json = dir + "/mixed.json";
  const std::vector<std::uint8_t> png = detail::picture_png();
  detail::write_bytes(picture, png.data(), png.size());
  const std::string drawing = detail::drawing_svg();
  detail::write_bytes(svg, drawing.data(), drawing.size());
  // Written last, holding the picture paths exactly as built above.
  const std::string text = animation_json(picture, svg);
  detail::write_bytes(json, text.data(), text.size());
  return json;
}

}  // namespace mixed_scene
