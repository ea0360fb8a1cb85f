#pragma once
// What drawing an SVG document takes beyond its vectors, measured once at a
// small size: the transforms its text is laid out under and whether colour
// fonts supply any of it (which decide how its text can be drawn,
// svg_routes.hpp), and how many pictures the size of its canvas librsvg
// makes for it (the results of its filters and masks, each made as large as
// the canvas at the target's resolution, which a PDF page keeps until it is
// written).

#include <cairo.h>

#include <cstdint>

namespace svg_renderer {
class Handle;
}

namespace renderer_core {

struct SvgProbe {
  bool text = false;            // it lays some text out
  bool stretched_text = false;  // some under a transform of its own that is not uniform
  // A colour font is among those Pango looked through for its letters: one
  // that supplies some, or one ranked before the font that has them.
  bool colour_glyphs = false;
  std::uint32_t canvas_pictures = 0;

  // Whether all its text, drawn under `m` (from the canvas's user space to
  // the target's), is laid out under uniform transforms.
  [[nodiscard]] bool text_uniform_under(const cairo_matrix_t& m) const;
};

// Measures the document of `handle` rendered into (0, 0, width, height),
// recorded with the canvas 64 pixels on its longer side. `text` and
// `pictures` say whether the document can hold text, and filters or masks,
// at all: what it cannot is not looked for. Transforms beyond those the
// module notes count as not uniform.
SvgProbe probe_svg(svg_renderer::Handle& handle, float width, float height, bool text, bool pictures);

// Whether the linear part of m is a rotation or reflection times one scale
// (to a relative 2^-16), so that Pango lays text out under it as it would
// without it. Pango 1.50 lays text out under a transform that scales
// differently across and along the text with advances scaled by the ratio
// of the two (a line twice as wide as high, stretched, comes out at half
// its length).
bool uniform(const cairo_matrix_t& m);

// The pixels of the bounds, whole pixels on each side, of the rectangle
// (0, 0, width, height) under the linear part of m: what librsvg makes each
// picture the size of the canvas of.
std::uint64_t canvas_pixels(const cairo_matrix_t& m, double width, double height);

}  // namespace renderer_core
