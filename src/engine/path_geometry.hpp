#pragma once
// The geometry of path nodes for the expressions that measure them: absolute
// line and cubic segments in 64-bit floats, their lengths (a cubic as 64
// chords) and points at fractions of a path's length. Drawing and trimming
// are the renderer's, which measures for its own purposes.

#include <variant>
#include <vector>

namespace engine {

struct PathPoint {
  double x = 0, y = 0;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

namespace path_segment {
struct Line {
  PathPoint p0, p1;
};
// From p0 to p3 with the control points c1 and c2, all absolute.
struct Cubic {
  PathPoint p0, c1, c2, p3;
};
}  // namespace path_segment

struct PathSegment : std::variant<path_segment::Line, path_segment::Cubic> {
  using variant::variant;
};

struct PathGeometry {
  std::vector<PathSegment> segments;  // in command order
  // Where the first move, line or cubic starts; (0, 0) when there is none.
  PathPoint start;
  // The current point after the last command.
  PathPoint end;
};

// The cubic Bezier curve at parameter t.
PathPoint cubic_point(PathPoint p0, PathPoint c1, PathPoint c2, PathPoint p3, double t);

// A line exactly; a cubic as the sum of 64 chords at even parameter steps.
double segment_length(const PathSegment& segment);

}  // namespace engine
