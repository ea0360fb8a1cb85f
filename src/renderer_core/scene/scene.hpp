#pragma once
// The evaluated scene: one frame of one scene with every expression, keyframe,
// layout and inheritance already resolved to plain values. Built by the frame
// evaluator, read by the back ends, the text routines and the JSON writer.
// Field order is declaration order, which the scene-tree JSON follows.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/color.hpp"
#include "common/shared_str.hpp"

namespace renderer_core {

using common::Color;
using common::SharedStr;

// An attribute that is either set on the element itself or inherited from
// the enclosing one; both carry the resolved value.
template <class T>
struct Inheritable {
  T value{};
  bool inherited = false;

  static Inheritable Set(T v) { return Inheritable{std::move(v), false}; }
  static Inheritable Inherited(T v) { return Inheritable{std::move(v), true}; }
  [[nodiscard]] bool is_set() const { return !inherited; }
  friend bool operator==(const Inheritable&, const Inheritable&) = default;
};

struct ShapeStyle {
  Color fill_color;
  Color stroke_color;
  double stroke_width = 0;
  double alpha = 1;
};

struct SpanStyle {
  Inheritable<Color> fill_color;
  Inheritable<Color> stroke_color;
  Inheritable<double> stroke_width;
  Inheritable<double> alpha;
  Inheritable<SharedStr> font_family;
  Inheritable<double> font_size;
  Inheritable<double> font_weight;
  Inheritable<bool> italic;
};

struct TextChild;

struct RenderTextGroup {
  std::uint64_t id = 0;
  SpanStyle style;
  std::vector<TextChild> children;
};

struct RenderTextSpan {
  std::uint64_t id = 0;
  SharedStr text;
  SpanStyle style;
};

// Tag "kind": "t_group" or "t_span".
struct TextChild : std::variant<RenderTextGroup, RenderTextSpan> {
  using variant::variant;
};

namespace path_cmd {
struct Move {
  std::uint64_t id = 0;
  double x = 0, y = 0;
};
struct Line {
  std::uint64_t id = 0;
  double x = 0, y = 0;
};
// The first control point is (c1_x, c1_y) added to the curve's start point,
// the second (c2_x, c2_y) added to its end point (x, y).
struct Cubic {
  std::uint64_t id = 0;
  double x = 0, y = 0;
  double c1_x = 0, c1_y = 0, c2_x = 0, c2_y = 0;
};
struct Close {
  std::uint64_t id = 0;
};
}  // namespace path_cmd

// Tag "kind": "move", "line", "cubic", "close".
struct PathCmd : std::variant<path_cmd::Move, path_cmd::Line, path_cmd::Cubic, path_cmd::Close> {
  using variant::variant;
};

struct ImageLayer {
  std::uint64_t id = 0;
  SharedStr layer_name;
  double x = 0, y = 0;
  double width = 0, height = 0;
  double alpha = 1;
  Inheritable<double> z_level;
};

struct RenderNode;

namespace node {
struct Group {
  double x = 0, y = 0;
  double width = 0, height = 0;
  double alpha = 1;
  double scale_x = 1, scale_y = 1;
  double rotation = 0;
  double pivot_x = 0, pivot_y = 0;
  double clip_x = 0, clip_y = 0, clip_w = 1, clip_h = 1;
  Inheritable<double> z_level;
  std::vector<RenderNode> children;
};

struct Rect {
  double x = 0, y = 0;
  double width = 0, height = 0;
  ShapeStyle style;
  Inheritable<double> z_level;
};

// Inscribed in its box.
struct Ellipse {
  double x = 0, y = 0;
  double width = 0, height = 0;
  ShapeStyle style;
  Inheritable<double> z_level;
};

struct Path {
  ShapeStyle style;
  Inheritable<double> z_level;
  double crop_start = 0, crop_end = 1;
  std::vector<PathCmd> children;
};

struct Text {
  double x = 0, y = 0;
  SpanStyle style;
  std::optional<SharedStr> sh_language;
  std::optional<SharedStr> sh_theme;
  std::vector<TextChild> children;
  Inheritable<double> z_level;
};

struct Image {
  double x = 0, y = 0;
  double width = 0, height = 0;
  double alpha = 1;
  Inheritable<double> z_level;
  SharedStr path;
  bool keep_aspect = true;
  std::vector<ImageLayer> layers;
  std::vector<SharedStr> hidden_layers;
  // Shared with the image cache's entry; never null once built.
  std::shared_ptr<const std::vector<SharedStr>> all_svg_layers =
      std::make_shared<const std::vector<SharedStr>>();
};
}  // namespace node

// Tags: "group", "rect", "ellipse", "path", "text", "image".
struct RenderNodeKind
    : std::variant<node::Group, node::Rect, node::Ellipse, node::Path, node::Text, node::Image> {
  using variant::variant;
};

struct RenderNode {
  std::uint64_t id = 0;
  RenderNodeKind kind;

  // The draw-order key: the z_level value of whichever kind the node holds.
  [[nodiscard]] double z_level() const {
    return std::visit([](const auto& k) { return k.z_level.value; }, kind);
  }
};

struct RenderScene {
  double width = 0, height = 0;
  Color fill_color;
  std::vector<RenderNode> children;
};

}  // namespace renderer_core
