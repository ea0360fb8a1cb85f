#pragma once
// A shape's path as both back ends build it, and its way onto a cairo
// context. Paths are built in their own coordinates and mapped with our own
// 32-bit transform when emitted, so a singular or non-finite transform never
// reaches cairo (it would poison the context), and a path that reaches
// beyond cairo's 24.8 fixed-point range can be cut down first instead of
// wrapping around.

#include <cairo.h>

#include <span>
#include <vector>

#include "renderer_core/scene/path_segment.hpp"
#include "renderer_core/scene/transform.hpp"

namespace renderer_core {

// Extents below this (2^-12) count as no area: thinner fills and clips are
// skipped.
inline constexpr float kMinFillExtent = 1.0f / 4096.0f;

// Device coordinates beyond this many units from the origin wrap around in
// cairo's 24.8 fixed-point paths, so paths reaching further are cut down.
inline constexpr float kSafeCoord = 4194304.0f;

struct Bounds {
  float left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] float width() const { return right - left; }
  [[nodiscard]] float height() const { return bottom - top; }
};

[[nodiscard]] inline bool within_safe(const Bounds& b) {
  return b.left >= -kSafeCoord && b.right <= kSafeCoord && b.top >= -kSafeCoord && b.bottom <= kSafeCoord;
}

// Sets cr's matrix to t when t is invertible; otherwise returns false and
// leaves the context as it was (a singular or non-finite matrix would poison
// it for good).
bool set_cairo_matrix(cairo_t* cr, const Transform& t);

// How far a stroke of this width can reach beyond the path in device units:
// half the width times the miter limit, through the transform's larger row
// sum (which bounds how much it stretches any vector per axis); 1 for a
// hairline.
[[nodiscard]] float stroke_reach(const Transform& m, float width, float miter_limit);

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
  // Appends the closed rectangle (left, top), (right, top), (right, bottom),
  // (left, bottom) as a subpath of its own.
  void add_rect(const Bounds& r);
  // Appends the ellipse inscribed in (0, 0, w, h) as a closed subpath, as a
  // raster frame draws it: four cubic quarter arcs from its rightmost point,
  // clockwise on screen (over the bottom first).
  void add_ellipse(float w, float h);
  // Appends segments under the building rules above.
  void add_segments(std::span<const PathSegment> segs);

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
  // (device units). For a fill every subpath is cut as a closed polygon,
  // which keeps the winding inside the box; for a stroke the lines are cut
  // into open pieces, so box must reach beyond the visible area by more
  // than the stroke does.
  void emit_device_clipped(cairo_t* cr, const Transform& t, const Bounds& box, bool for_fill) const;

 private:
  enum Verb : unsigned char { kMove, kLine, kCubic, kClose };
  void inject_move_if_closed();

  std::vector<Verb> verbs_;
  std::vector<Point> points_;
  Point last_move_;
};

// The rectangle (0, 0, w, h) as a path, drawn from its top-left corner.
[[nodiscard]] ShapePath rect_path(float w, float h);

}  // namespace renderer_core
