/*
 * Builds the scenes, styles and expected pixels that drawing tests use. The shape helpers put a
 * node struct into a `RenderNode` whose first field is 0. `scene` gathers those nodes under a size
 * and background colour. A test renders the scene elsewhere, then checks single pixels of the
 * resulting `Pixmap` with `px_near` against the premultiplied `Rgba8` constants.
 */
#pragma once
// Small scene builders, colours and a tolerant pixel check for the tests
// that draw scenes (on raster frames and on PDF pages).

#include <gtest/gtest.h>

#include "renderer_core/scene/scene.hpp"
#include "renderer_raster/pixmap.hpp"

namespace raster_test {

using namespace renderer_core;
using common::Color;
using renderer_raster::Pixmap;
using renderer_raster::Rgba8;

// Straight colours with channels in 0..1; `kNone` fills the unused colour slot in `fill` and
// `stroke`.
inline constexpr Color kBlack{0, 0, 0, 1};
inline constexpr Color kWhite{1, 1, 1, 1};
inline constexpr Color kRed{1, 0, 0, 1};
inline constexpr Color kBlue{0, 0, 1, 1};
inline constexpr Color kNone{0, 0, 0, 0};

// The premultiplied bytes of opaque pixels of those colours, and of a
// transparent one.
inline constexpr Rgba8 kBlackPx{0, 0, 0, 255};
inline constexpr Rgba8 kWhitePx{255, 255, 255, 255};
inline constexpr Rgba8 kRedPx{255, 0, 0, 255};
inline constexpr Rgba8 kGreenPx{0, 255, 0, 255};
inline constexpr Rgba8 kBluePx{0, 0, 255, 255};
inline constexpr Rgba8 kClearPx{0, 0, 0, 0};

// The stroke is `kNone` with width 0, and `alpha` is the style's last field.
inline ShapeStyle fill(Color c, double alpha = 1) {
  return ShapeStyle{c, kNone, 0, alpha};
}
// No fill, and the style's last field is always 1.
inline ShapeStyle stroke(Color c, double width) {
  return ShapeStyle{kNone, c, width, 1};
}

// Only `rect` takes `z`; `ellipse` always sets 0.
inline RenderNode rect(double x, double y, double w, double h, ShapeStyle s, double z = 0) {
  return RenderNode{0, node::Rect{x, y, w, h, s, Inheritable<double>::Set(z)}};
}
inline RenderNode ellipse(double x, double y, double w, double h, ShapeStyle s) {
  return RenderNode{0, node::Ellipse{x, y, w, h, s, Inheritable<double>::Set(0)}};
}
// The defaults 0 and 1 leave the path uncropped.
inline RenderNode path(std::vector<PathCmd> cmds, ShapeStyle s, double crop_start = 0, double crop_end = 1) {
  node::Path p;
  p.style = s;
  p.crop_start = crop_start;
  p.crop_end = crop_end;
  p.children = std::move(cmds);
  return RenderNode{0, std::move(p)};
}
// Returns the bare group, so a test can change its fields before `as_node` wraps it.
inline node::Group group(double x, double y, double w, double h, std::vector<RenderNode> children) {
  node::Group g;
  g.x = x, g.y = y, g.width = w, g.height = h;
  g.children = std::move(children);
  return g;
}
inline RenderNode as_node(node::Group g) {
  return RenderNode{0, std::move(g)};
}

inline RenderScene scene(double w, double h, Color bg, std::vector<RenderNode> children = {}) {
  return RenderScene{w, h, bg, std::move(children)};
}

// Each channel within +-1 of the expected premultiplied bytes.
inline ::testing::AssertionResult px_near(const Pixmap& p, std::uint32_t x, std::uint32_t y, Rgba8 want) {
  Rgba8 got = p.pixel(x, y);
  for (int i = 0; i < 4; ++i) {
    // Works in int so the difference cannot wrap: got 254 against 255 passes, 253 fails.
    if (std::abs(int{got[i]} - int{want[i]}) > 1) {
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is (" << int{got[0]} << ", " << int{got[1]} << ", "
             << int{got[2]} << ", " << int{got[3]} << "), want (" << int{want[0]} << ", " << int{want[1]}
             << ", " << int{want[2]} << ", " << int{want[3]} << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace raster_test
