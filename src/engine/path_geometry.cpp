// Path segments, their lengths and points along a path.

#include "engine/path_geometry.hpp"

#include <array>
#include <cmath>

#include "engine/eval_context.hpp"
#include "engine/fmt_debug.hpp"

namespace engine {

using common::Error;
using common::Result;
namespace rc = renderer_core;

namespace {

// Each cubic is measured as this many chords; 0.015625 below is 1/64, so chord ends fall at t = 0,
// 1/64, …, 1.
constexpr int kChords = 64;

struct Weights {
  double b0, b1, b2, b3;
};

// The four cubic Bernstein weights at t with u = 1 - t; at t = 0 they are (1, 0, 0, 0) and at t =
// 1 they are (0, 0, 0, 1).
constexpr Weights weights_at(double t) {
  const double u = 1.0 - t;
  return {(u * u) * u, ((u * u) * 3.0) * t, (u * 3.0) * (t * t), t * (t * t)};
}

PathPoint weighted(const Weights& w, PathPoint p0, PathPoint c1, PathPoint c2, PathPoint p3) {
  return {((w.b1 * c1.x + w.b0 * p0.x) + w.b2 * c2.x) + w.b3 * p3.x,
          ((w.b1 * c1.y + w.b0 * p0.y) + w.b2 * c2.y) + w.b3 * p3.y};
}

// The weights of the chord ends, made once: measuring a cubic then costs a
// few multiplications and a square root per chord.
constexpr std::array<Weights, kChords + 1> kChordWeights = [] {
  std::array<Weights, kChords + 1> out{};
  for (int i = 0; i <= kChords; ++i) out[i] = weights_at(i * 0.015625);
  return out;
}();

double distance(PathPoint a, PathPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Starts at p0 and adds the distance to each of the 64 chord ends; the last end has weights (0, 0,
// 0, 1), so it lands exactly on p3. The sum of chords never exceeds the curve's true length.
double cubic_length(const path_segment::Cubic& c) {
  double sum = 0.0;
  PathPoint prev = c.p0;
  for (int i = 1; i <= kChords; ++i) {
    const PathPoint q = weighted(kChordWeights[i], c.p0, c.c1, c.c2, c.p3);
    sum = distance(prev, q) + sum;
    prev = q;
  }
  return sum;
}

}  // namespace

PathPoint cubic_point(PathPoint p0, PathPoint c1, PathPoint c2, PathPoint p3, double t) {
  return weighted(weights_at(t), p0, c1, c2, p3);
}

// Lines are measured exactly; any other segment must be a cubic.
double segment_length(const PathSegment& segment) {
  if (const auto* line = std::get_if<path_segment::Line>(&segment)) return distance(line->p0, line->p1);
  return cubic_length(std::get<path_segment::Cubic>(segment));
}

// The current point starts at (0, 0), so a line or cubic before any move starts at the origin. The
// first command that draws or moves fixes `start`. A child of a kind other than move, line, cubic
// or close fails before it is evaluated.
Result<PathGeometry> EvalContext::path_segments(NodeId id) const {
  QM_TRY(const Node* n, node(id));
  const auto* path = n->kind.get_if<kind::Path>();
  if (!path) return Error("expected path node, got " + to_debug(n->kind));
  PathGeometry out;
  out.segments.reserve(path->children.size());
  PathPoint cur;
  std::optional<PathPoint> subpath_start, start;
  for (NodeId child_id : path->children) {
    QM_TRY(const Node* child, node(child_id));
    const NodeKind& k = child->kind;
    if (!(k.is<kind::Move>() || k.is<kind::Line>() || k.is<kind::Cubic>() || k.is<kind::Close>())) {
      return Error("unexpected node kind in path children: " + node_id_debug(child_id));
    }
    QM_TRY(rc::PathCmd cmd, eval_path_cmd(*child));
    if (const auto* m = std::get_if<rc::path_cmd::Move>(&cmd)) {
      cur = {m->x, m->y};
      subpath_start = cur;
      if (!start) start = cur;
    } else if (const auto* l = std::get_if<rc::path_cmd::Line>(&cmd)) {
      if (!start) start = cur;
      const PathPoint to{l->x, l->y};
      out.segments.push_back(path_segment::Line{cur, to});
      cur = to;
    } else if (const auto* c = std::get_if<rc::path_cmd::Cubic>(&cmd)) {
      if (!start) start = cur;
      const PathPoint to{c->x, c->y};
      // The first control offset is from the segment's start and the second from its end, so both
      // become absolute here.
      const PathPoint c1{cur.x + c->c1_x, cur.y + c->c1_y};
      const PathPoint c2{to.x + c->c2_x, to.y + c->c2_y};
      out.segments.push_back(path_segment::Cubic{cur, c1, c2, to});
      cur = to;
    } else {  // close: back to the last move, or to the origin before any
      // No segment is added when the pen already sits at the target, so a close adds no
      // zero-length line.
      const PathPoint to = subpath_start.value_or(PathPoint{});
      if (cur.x != to.x || cur.y != to.y) out.segments.push_back(path_segment::Line{cur, to});
      cur = to;
    }
  }
  out.start = start.value_or(PathPoint{});
  out.end = cur;
  return out;
}

Result<double> EvalContext::path_length(NodeId id) const {
  QM_TRY(PathGeometry geometry, path_segments(id));
  // With no segments the result is -0.0; adding any length turns it into +0.
  double total = -0.0;
  for (const PathSegment& s : geometry.segments) total += segment_length(s);
  return total;
}

Result<std::pair<double, double>> EvalContext::path_point(NodeId id, double t) const {
  QM_TRY(PathGeometry geometry, path_segments(id));
  const std::vector<PathSegment>& segs = geometry.segments;
  // A t at or below 0, or a path with no segments, gives the start point; a t at or above 1 gives
  // the end point.
  if (segs.empty() || t <= 0) return std::pair{geometry.start.x, geometry.start.y};
  if (t >= 1) return std::pair{geometry.end.x, geometry.end.y};
  std::vector<double> lengths;
  lengths.reserve(segs.size());
  double total = -0.0;
  for (const PathSegment& s : segs) {
    lengths.push_back(segment_length(s));
    total += lengths.back();
  }
  // When every segment has zero length, there is no length to divide, so the start point is
  // returned.
  if (total == 0.0) return std::pair{geometry.start.x, geometry.start.y};

  const double target = t * total;
  double before = 0.0;
  std::size_t i = 0;
  // Stops at the first segment whose end reaches the target, or at the last one. For lengths 3 and
  // 5 with t = 0.5: the target is 4, 0 + 3 < 4 gives before = 3, i = 1, and u = (4 - 3) / 5 = 0.2.
  for (; i + 1 < segs.size(); ++i) {
    if (before + lengths[i] >= target) break;
    before += lengths[i];
  }
  double u = 0.0;
  // A zero-length segment keeps u = 0; the clamp keeps rounding within [0, 1].
  if (lengths[i] > 0.0) {
    u = (target - before) / lengths[i];
    if (u < 0.0) u = 0.0;
    if (u > 1.0) u = 1.0;
  }
  // On a cubic, u is used as the curve parameter, not as a fraction of its arc length.
  if (const auto* c = std::get_if<path_segment::Cubic>(&segs[i])) {
    const PathPoint p = cubic_point(c->p0, c->c1, c->c2, c->p3, u);
    return std::pair{p.x, p.y};
  }
  const auto& line = std::get<path_segment::Line>(segs[i]);
  return std::pair{line.p0.x + u * (line.p1.x - line.p0.x), line.p0.y + u * (line.p1.y - line.p0.y)};
}

}  // namespace engine
