#pragma once
// One drawing command with 32-bit float points. Glyph outlines and trimmed
// paths are lists of them.

#include <variant>
#include <vector>

namespace renderer_core {

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

namespace seg {
struct MoveTo {
  Point p;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
  Point p;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct QuadTo {
  Point c, p;
  friend bool operator==(const QuadTo&, const QuadTo&) = default;
};
struct CubicTo {
  Point c1, c2, p;
  friend bool operator==(const CubicTo&, const CubicTo&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};
}  // namespace seg

struct PathSegment : std::variant<seg::MoveTo, seg::LineTo, seg::QuadTo, seg::CubicTo, seg::Close> {
  using variant::variant;
};

using PathSegments = std::vector<PathSegment>;

}  // namespace renderer_core
