#pragma once
// The animations of the thread-scaling runs (bench/render_threads.sh), all
// 1920 x 1080 and generated with a fixed seed:
// - rects.json: 24 frames of 20 000 rectangles, each with a colour of its
//   own (a fifth translucent, a third stroked), in a group that slides;
// - labels.json: 24 frames of 300 text labels, each a text of its own, in rows of
//   four sizes, rising slowly;
// - light.json: 1000 frames of 60 moving rectangles and ellipses.
// Heavy frames spend their time in many small fills or in text; light ones
// in the fixed costs of a frame (the buffer, PNG encoding, the file).

#include <random>
#include <string>
#include <vector>

#include "mixed_scene.hpp"

namespace scaling_scenes {

namespace detail {

using mixed_scene::detail::ids;
using mixed_scene::detail::linear;
using mixed_scene::detail::num;
using mixed_scene::detail::quoted;
using mixed_scene::detail::shape;
using mixed_scene::detail::style;
using mixed_scene::detail::text_style;
using mixed_scene::detail::write_bytes;

inline std::string hex_colour(std::mt19937& rng) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(rng() & 0xffffff));
  return buf;
}

inline std::string scene_json(const char* name, int frames, const std::vector<int>& roots,
                              const std::vector<std::string>& nodes) {
  std::string json = R"([{"scene": {"name": ")" + std::string(name) + R"(", "frames": )" +
                     std::to_string(frames) +
                     R"(, "fill_color": "#f1faee", "width": 1920, "height": 1080, "children": )" +
                     ids(roots) + R"(, "cues": [0]}, "nodes": [)";
  for (std::size_t i = 0; i < nodes.size(); ++i) json += (i ? ",\n" : "\n") + nodes[i];
  return json + "\n]}]\n";
}

}  // namespace detail

inline constexpr int kRectFrames = 24;
inline constexpr int kRects = 20000;
inline constexpr int kLabelFrames = 24;
inline constexpr int kLabels = 300;
inline constexpr int kLightFrames = 1000;
inline constexpr int kLightNodes = 60;

inline std::string rects_json() {
  using namespace detail;
  std::mt19937 rng(20250317);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<std::string> nodes;
  std::vector<int> children;
  int next = 2;
  for (int i = 0; i < kRects; ++i) {
    const int id = next++;
    const bool stroked = uni(0, 1) < 0.33;
    const std::string fields = style(hex_colour(rng), stroked ? hex_colour(rng) : "transparent",
                                     stroked ? uni(1, 3) : 0, uni(0, 1) < 0.2 ? "0.6" : "1");
    nodes.push_back(
        shape(id, "rect", num(uni(-20, 1900)), num(uni(-20, 1060)), uni(6, 40), uni(6, 40), fields));
    children.push_back(id);
  }
  nodes.insert(
      nodes.begin(),
      R"({"id": 1, "kind": "group", "z_level": 0, "x": )" + linear(0, 46, 0, kRectFrames - 1) +
          R"(, "y": 0, "width": 1920, "height": 1080, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": {"kind": "center"}, "children": )" +
          ids(children) + "}");
  return scene_json("Rects", kRectFrames, {1}, nodes);
}

inline std::string labels_json() {
  using namespace detail;
  const char* colours[] = {"#1d3557", "#457b9d", "#e63946", "#2a9d8f"};
  const double sizes[] = {12, 16, 20, 24};
  std::vector<std::string> nodes;
  std::vector<int> roots;
  int next = 1;
  for (int i = 0; i < kLabels; ++i) {
    const int id = next++, span = next++;
    const int col = i % 8, row = i / 8;
    const std::string colour = colours[i % 4];
    const double size = sizes[row % 4];
    const double y = 30 + row * 28.0;
    nodes.push_back(R"({"id": )" + std::to_string(id) + R"(, "kind": "text", "z_level": 1, "x": )" +
                    num(20 + col * 240.0) + R"(, "y": )" + linear(y, y - 24, 0, kLabelFrames - 1) + ", " +
                    text_style(colour, "DejaVu Sans", size, i % 3 == 0 ? 700 : 400, false) +
                    R"(, "sh_language": null, "children": [)" + std::to_string(span) + "]}");
    nodes.push_back(R"({"id": )" + std::to_string(span) + R"(, "kind": "t_span", "text": )" +
                    quoted("Label " + std::to_string(i) + " \u00b7 " + std::to_string(i * 37 % 1000)) + ", " +
                    text_style(colour, "DejaVu Sans", size, i % 3 == 0 ? 700 : 400, true) + "}");
    roots.push_back(id);
  }
  return scene_json("Labels", kLabelFrames, roots, nodes);
}

inline std::string light_json() {
  using namespace detail;
  std::mt19937 rng(7);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<std::string> nodes;
  std::vector<int> roots;
  for (int id = 1; id <= kLightNodes; ++id) {
    const double x = uni(0, 1700), y = uni(0, 900);
    nodes.push_back(shape(id, id % 2 ? "rect" : "ellipse", linear(x, x + uni(-200, 200), 0, kLightFrames - 1),
                          linear(y, y + uni(-150, 150), 0, kLightFrames - 1), uni(30, 200), uni(30, 200),
                          style(hex_colour(rng), "#222222", 2), id % 5));
    roots.push_back(id);
  }
  return scene_json("Light", kLightFrames, roots, nodes);
}

// Writes rects.json, labels.json and light.json into `dir` (which must
// exist).
inline void write_scaling_scenes(const std::string& dir) {
  for (const auto& [name, text] :
       {std::pair{"rects.json", rects_json()}, std::pair{"labels.json", labels_json()},
        std::pair{"light.json", light_json()}}) {
    detail::write_bytes(dir + "/" + name, text.data(), text.size());
  }
}

}  // namespace scaling_scenes
