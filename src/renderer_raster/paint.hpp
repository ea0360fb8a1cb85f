#pragma once
// The paint rules every raster node kind shares (shapes, glyphs, image
// frames): usable colours, paint alpha, path building, anti-aliased
// non-zero fills and miter-joined butt-capped strokes (miter limit 4, width 0
// a hairline one device pixel wide, negative widths nothing).
//
// Paths are built in their own coordinates; fill and stroke map them with
// our own 32-bit transform, so a singular or non-finite transform never
// reaches cairo (it would poison the context).

#include <cairo.h>

#include <span>
#include <vector>

#include "common/color.hpp"
#include "renderer_core/path_segment.hpp"
#include "renderer_core/scene.hpp"
#include "renderer_core/transform.hpp"
#include "renderer_raster/canvas.hpp"

namespace renderer_raster {

using renderer_core::Point;
using renderer_core::Transform;

// Fills smaller than this in either direction (in the path's own units)
// are skipped.
inline constexpr float kMinFillExtent = 1.0f / 4096.0f;

// A colour with every component a number in 0..1 (-0 counts as 0) is
// usable; any other is replaced as a whole by opaque black.
[[nodiscard]] bool is_usable(common::Color c);
[[nodiscard]] common::Color usable_color(common::Color c);
// The alpha of a colour painted with an opacity factor f: clamp(a * f, 0, 1),
// 0 when the product is not finite.
[[nodiscard]] float paint_alpha(float a, float f);

// Sets cr's matrix to t when t is invertible; otherwise returns false and
// leaves the context as it was.
bool set_cairo_matrix(cairo_t* cr, const Transform& t);
// The drawing state every raster context starts with: non-zero fills, butt
// caps, miter joins, miter limit 4, source-over, anti-aliasing on.
void init_context(cairo_t* cr);

struct Bounds {
  float left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] float width() const { return right - left; }
  [[nodiscard]] float height() const { return bottom - top; }
};

// A path with the usual building rules: a move directly after a move
// replaces it, a line or curve after a close starts again at the last move
// point, a close is dropped on an empty path or after another close.
// Quadratics are stored as cubics; bounds cover every point given.
class ShapePath {
 public:
  void clear();
  void move_to(Point p);
  void line_to(Point p);
  void quad_to(Point c, Point p);
  void cubic_to(Point c1, Point c2, Point p);
  void close();
  // Appends segments, each point shifted by (dx, dy).
  void add_segments(std::span<const renderer_core::PathSegment> segs, float dx = 0, float dy = 0);

  [[nodiscard]] std::size_t verb_count() const { return verbs_.size(); }
  [[nodiscard]] bool empty() const { return verbs_.empty(); }
  // At least two commands and finite points: something a fill or a stroke
  // can draw. Gives the bounds in the path's own coordinates when asked.
  [[nodiscard]] bool drawable(Bounds* local = nullptr) const;
  [[nodiscard]] Bounds bounds() const;

  // The bounds of the path mapped through t; false when a mapped point is
  // not finite.
  bool device_bounds(const Transform& t, Bounds& device) const;
  // Adds the path mapped through t to cr's current path (under cr's
  // identity matrix).
  void emit_device(cairo_t* cr, const Transform& t) const;
  // The same for a path that reaches beyond what cairo's fixed-point
  // coordinates hold: curves are flattened and the result is cut to `box`
  // (device pixels). For a fill every subpath is cut as a closed polygon,
  // which keeps the winding inside the box; for a stroke the lines are cut
  // into open pieces, so box must reach beyond the visible pixels by more
  // than the stroke does.
  void emit_device_clipped(cairo_t* cr, const Transform& t, const Bounds& box, bool for_fill) const;

 private:
  enum Verb : unsigned char { kMove, kLine, kCubic, kClose };
  void inject_move_if_closed();

  std::vector<Verb> verbs_;
  std::vector<Point> points_;
  Point last_move_;
};

// Fills path (under transform m) with colour at opacity factor `opacity`:
// usable colour, paint alpha, non-zero rule, anti-aliased, source-over.
// Skipped unless the path's own bounds are wider and taller than
// kMinFillExtent.
void fill_path(const Canvas& canvas, const ShapePath& path, const Transform& m, common::Color color,
               float opacity);
// Strokes path (under m) with width in the path's units.
void stroke_path(const Canvas& canvas, const ShapePath& path, const Transform& m, common::Color color,
                 float width, float opacity);
// Sets cr's current path (under the identity matrix) to path mapped through
// m, ready for a fill with a source of the caller's choosing; cut down to
// the canvas when it reaches beyond cairo's coordinate range. False (and an
// empty path) when the path cannot be drawn or lies wholly outside.
bool set_fill_path(const Canvas& canvas, const ShapePath& path, const Transform& m);
// A shape's fill and then its stroke. A fill colour with alpha exactly 0
// fills nothing, a stroke colour with alpha 0 strokes nothing.
void fill_and_stroke(const Canvas& canvas, const ShapePath& path, const renderer_core::ShapeStyle& style,
                     const Transform& m, float opacity);

}  // namespace renderer_raster
