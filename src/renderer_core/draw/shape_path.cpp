/*
 * Builds shape paths as a list of verbs and a list of points in their own coordinates, and hands
 * them to cairo already mapped to device space. Each verb uses a fixed number of points: a move or
 * a line one, a cubic three, a close none. Every reader walks both lists in step. For paths too
 * large for cairo's fixed-point coordinates, emit_device_clipped flattens cubics into polylines
 * and cuts each subpath to a box: as polygons for a fill, as open pieces for a stroke.
 */
#include "renderer_core/draw/shape_path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace renderer_core {

bool set_cairo_matrix(cairo_t* cr, const Transform& t) {
  if (!t.is_invertible()) return false;
  cairo_matrix_t m;
  // cairo_matrix_init takes xx, yx, xy, yy, x0, y0, so ky is the x-to-y term and kx the y-to-x
  // term.
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_set_matrix(cr, &m);
  return true;
}

// ---- ShapePath ----

void ShapePath::clear() {
  verbs_.clear();
  points_.clear();
  last_move_ = {};
}

void ShapePath::move_to(Point p) {
  // A move straight after a move overwrites its point, so one verb still owns exactly one point.
  if (!verbs_.empty() && verbs_.back() == kMove) {
    points_.back() = p;
  } else {
    verbs_.push_back(kMove);
    points_.push_back(p);
  }
  // Remembered so that a line or curve after a close, or on an empty path, restarts here; `clear`
  // resets it to a value-initialised point.
  last_move_ = p;
}

void ShapePath::inject_move_if_closed() {
  if (verbs_.empty() || verbs_.back() == kClose) move_to(last_move_);
}

void ShapePath::line_to(Point p) {
  inject_move_if_closed();
  verbs_.push_back(kLine);
  points_.push_back(p);
}

void ShapePath::quad_to(Point c, Point p) {
  inject_move_if_closed();
  // The start point is the last point stored (a move was injected if needed).
  Point s = points_.back();
  // Degree elevation puts each cubic control point two thirds of the way from an end point to the
  // quadratic's control point. For example, s (0,0), c (3,0) and p (3,3) give (2,0) and (3,1).
  constexpr float k = 2.0f / 3.0f;
  cubic_to({s.x + k * (c.x - s.x), s.y + k * (c.y - s.y)}, {p.x + k * (c.x - p.x), p.y + k * (c.y - p.y)}, p);
}

void ShapePath::cubic_to(Point c1, Point c2, Point p) {
  inject_move_if_closed();
  verbs_.push_back(kCubic);
  points_.push_back(c1);
  points_.push_back(c2);
  points_.push_back(p);
}

void ShapePath::close() {
  // A close on an empty path or right after another close is dropped, so kClose never starts the
  // list or repeats.
  if (!verbs_.empty() && verbs_.back() != kClose) verbs_.push_back(kClose);
}

void ShapePath::add_rect(const Bounds& r) {
  move_to({r.left, r.top});
  line_to({r.right, r.top});
  line_to({r.right, r.bottom});
  line_to({r.left, r.bottom});
  close();
}

void ShapePath::add_ellipse(float w, float h) {
  // The 32-bit float nearest to 4(√2 − 1)/3: cubic quarter arcs.
  constexpr float k = 0.55228475f;
  // For a 2 × 2 box, rx = ry = 1, and the first arc runs from (2,1) to (1,2) with controls
  // (2,1.552) and (1.552,2).
  const float rx = w * 0.5f, ry = h * 0.5f;
  move_to({w, ry});
  cubic_to({w, ry + k * ry}, {rx + k * rx, h}, {rx, h});
  cubic_to({rx - k * rx, h}, {0, ry + k * ry}, {0, ry});
  cubic_to({0, ry - k * ry}, {rx - k * rx, 0}, {rx, 0});
  cubic_to({rx + k * rx, 0}, {w, ry - k * ry}, {w, ry});
  close();
}

ShapePath rect_path(float w, float h) {
  ShapePath p;
  p.add_rect({0, 0, w, h});
  return p;
}

// Each segment goes through the same building calls, so the move, close and quadratic rules hold
// for segment input too.
void ShapePath::add_segments(std::span<const PathSegment> segs) {
  for (const auto& s : segs) {
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, seg::MoveTo>) {
            move_to(v.p);
          } else if constexpr (std::is_same_v<T, seg::LineTo>) {
            line_to(v.p);
          } else if constexpr (std::is_same_v<T, seg::QuadTo>) {
            quad_to(v.c, v.p);
          } else if constexpr (std::is_same_v<T, seg::CubicTo>) {
            cubic_to(v.c1, v.c2, v.p);
          } else {
            static_assert(std::is_same_v<T, seg::Close>);
            close();
          }
        },
        s);
  }
}

Bounds ShapePath::bounds() const {
  // An empty path has zero bounds at the origin.
  if (points_.empty()) return {};
  Bounds b{points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (const Point& p : points_) {
    b.left = std::min(b.left, p.x);
    b.right = std::max(b.right, p.x);
    b.top = std::min(b.top, p.y);
    b.bottom = std::max(b.bottom, p.y);
  }
  return b;
}

bool ShapePath::drawable(Bounds* local) const {
  // A lone move, or a single close, has fewer than two verbs and draws nothing.
  if (verbs_.size() < 2) return false;
  for (const Point& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  if (local) *local = bounds();
  return true;
}

bool ShapePath::device_bounds(const Transform& t, Bounds& device) const {
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;
  for (const Point& q : points_) {
    Point d = t.map(q);
    min_x = std::min(min_x, d.x);
    max_x = std::max(max_x, d.x);
    min_y = std::min(min_y, d.y);
    max_y = std::max(max_y, d.y);
  }
  device = {min_x, min_y, max_x, max_y};
  // NaN fails every comparison, so a NaN coordinate fails here too.
  constexpr float kMax = std::numeric_limits<float>::max();
  return min_x >= -kMax && max_x <= kMax && min_y >= -kMax && max_y <= kMax;
}

void ShapePath::emit_device(cairo_t* cr, const Transform& t) const {
  // p moves one point per move or line and three per cubic, matching how the builders stored them.
  const Point* p = points_.data();
  for (Verb v : verbs_) {
    switch (v) {
      case kMove: {
        Point d = t.map(*p++);
        cairo_move_to(cr, d.x, d.y);
        break;
      }
      case kLine: {
        Point d = t.map(*p++);
        cairo_line_to(cr, d.x, d.y);
        break;
      }
      case kCubic: {
        Point a = t.map(p[0]), b = t.map(p[1]), c = t.map(p[2]);
        p += 3;
        cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
        break;
      }
      case kClose:
        cairo_close_path(cr);
        break;
    }
  }
}

namespace {

struct DPoint {
  double x, y;
};

// Flattens a device-space cubic into `out` (without its start point). Parts
// whose control points all lie outside `box` become their chord: the chord
// and the curve then bound a region outside the box, so nothing inside
// changes.
void flatten_cubic(DPoint p0, DPoint p1, DPoint p2, DPoint p3, const Bounds& box, int depth,
                   std::vector<DPoint>& out) {
  // The curve lies within the hull of its control points, so their box bounds it.
  double lo_x = std::min({p0.x, p1.x, p2.x, p3.x}), hi_x = std::max({p0.x, p1.x, p2.x, p3.x});
  double lo_y = std::min({p0.y, p1.y, p2.y, p3.y}), hi_y = std::max({p0.y, p1.y, p2.y, p3.y});
  bool outside = hi_x < box.left || lo_x > box.right || hi_y < box.top || lo_y > box.bottom;
  // Flat enough when the control points are within 0.1 pixel of the chord's
  // ends' second differences (the usual bound for cubic flattening).
  double ddx = std::max(std::fabs(p0.x - 2 * p1.x + p2.x), std::fabs(p1.x - 2 * p2.x + p3.x));
  double ddy = std::max(std::fabs(p0.y - 2 * p1.y + p2.y), std::fabs(p1.y - 2 * p2.y + p3.y));
  // The depth limit stops the splitting at 2^24 pieces per cubic, even for non-finite or very
  // large control points.
  if (outside || depth >= 24 || 0.75 * std::max(ddx, ddy) <= 0.1) {
    out.push_back(p3);
    return;
  }
  // De Casteljau split at t = 0.5; m lies on the curve and joins the two halves.
  auto mid = [](DPoint a, DPoint b) { return DPoint{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; };
  DPoint p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
  DPoint p012 = mid(p01, p12), p123 = mid(p12, p23), m = mid(p012, p123);
  flatten_cubic(p0, p01, p012, m, box, depth + 1, out);
  flatten_cubic(m, p123, p23, p3, box, depth + 1, out);
}

// Sutherland-Hodgman against one side of the box: keep points with
// inside(p) true.
template <class Inside, class Cross>
void clip_side(const std::vector<DPoint>& in, std::vector<DPoint>& out, Inside inside, Cross cross) {
  out.clear();
  if (in.empty()) return;
  // Starting from the last point makes the closing edge (last to first) the first edge tested.
  DPoint prev = in.back();
  bool prev_in = inside(prev);
  for (const DPoint& cur : in) {
    bool cur_in = inside(cur);
    // An edge crossing the side adds the crossing point before the current point. The two points
    // then lie on opposite sides of the line, so the division in at_x or at_y never divides by
    // zero.
    if (cur_in != prev_in) out.push_back(cross(prev, cur));
    if (cur_in) out.push_back(cur);
    prev = cur;
    prev_in = cur_in;
  }
}

void emit_clipped_polygon(cairo_t* cr, std::vector<DPoint>& poly, const Bounds& b) {
  std::vector<DPoint> tmp;
  auto at_x = [](DPoint a, DPoint c, double x) {
    return DPoint{x, a.y + (c.y - a.y) * (x - a.x) / (c.x - a.x)};
  };
  auto at_y = [](DPoint a, DPoint c, double y) {
    return DPoint{a.x + (c.x - a.x) * (y - a.y) / (c.y - a.y), y};
  };
  // The four passes alternate between poly and tmp, so the clipped polygon ends up back in poly.
  clip_side(
      poly, tmp, [&](DPoint p) { return p.x >= b.left; },
      [&](DPoint a, DPoint c) { return at_x(a, c, b.left); });
  clip_side(
      tmp, poly, [&](DPoint p) { return p.x <= b.right; },
      [&](DPoint a, DPoint c) { return at_x(a, c, b.right); });
  clip_side(
      poly, tmp, [&](DPoint p) { return p.y >= b.top; },
      [&](DPoint a, DPoint c) { return at_y(a, c, b.top); });
  clip_side(
      tmp, poly, [&](DPoint p) { return p.y <= b.bottom; },
      [&](DPoint a, DPoint c) { return at_y(a, c, b.bottom); });
  // Fewer than three points enclose no area, for example a polygon entirely outside the box.
  if (poly.size() < 3) return;
  cairo_move_to(cr, poly[0].x, poly[0].y);
  for (std::size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].x, poly[i].y);
  cairo_close_path(cr);
}

// Liang-Barsky: the part of a -> b inside the box, as parameters t0 <= t1.
bool clip_segment(DPoint a, DPoint b, const Bounds& box, double& t0, double& t1) {
  t0 = 0, t1 = 1;
  double dx = b.x - a.x, dy = b.y - a.y;
  // p[i] is the change along the edge's inward normal, and q[i] is the distance from a to that
  // edge.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - box.left, box.right - a.x, a.y - box.top, box.bottom - a.y};
  for (int i = 0; i < 4; ++i) {
    // A segment parallel to an edge and outside it has no part in the box.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      double r = q[i] / p[i];
      // For a negative p the segment enters across that edge, which raises t0; for a positive p it
      // leaves, which lowers t1. For example, a (−10,5), b (10,5) with left 0 and right 20: t0 =
      // 0.5, and t1 stays 1.
      if (p[i] < 0) {
        t0 = std::max(t0, r);
      } else {
        t1 = std::min(t1, r);
      }
    }
  }
  return t0 <= t1;
}

void emit_clipped_polyline(cairo_t* cr, const std::vector<DPoint>& line, bool closed, const Bounds& box) {
  if (line.size() < 2) return;
  // A closed subpath gets one more segment, from its last point back to the first.
  std::size_t n = line.size() - 1 + (closed ? 1 : 0);
  bool cut = false, open_piece = false;
  for (std::size_t i = 0; i < n; ++i) {
    DPoint a = line[i], b = line[(i + 1) % line.size()];
    double t0, t1;
    if (!clip_segment(a, b, box, t0, t1)) {
      cut = true;
      open_piece = false;
      continue;
    }
    DPoint s{a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y)};
    DPoint e{a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y)};
    // A new piece starts when the previous segment did not run to its end, or when this one enters
    // the box part way along.
    if (!open_piece || t0 > 0) cairo_move_to(cr, s.x, s.y);
    if (t0 > 0 || t1 < 1) cut = true;
    cairo_line_to(cr, e.x, e.y);
    open_piece = t1 >= 1;
  }
  // The path is closed only when every segment survived whole; a cut outline stays as open pieces
  // so no false edge is drawn.
  if (closed && !cut) cairo_close_path(cr);
}

}  // namespace

void ShapePath::emit_device_clipped(cairo_t* cr, const Transform& t, const Bounds& box, bool for_fill) const {
  std::vector<DPoint> sub;
  bool closed = false;
  auto flush = [&] {
    if (for_fill) {
      emit_clipped_polygon(cr, sub, box);
    } else {
      emit_clipped_polyline(cr, sub, closed, box);
    }
    sub.clear();
    closed = false;
  };
  auto dev = [&t](const Point& q) {
    Point d = t.map(q);
    return DPoint{d.x, d.y};
  };
  DPoint start{0, 0};
  const Point* p = points_.data();
  for (Verb v : verbs_) {
    switch (v) {
      case kMove:
        // A move ends the subpath before it; an unclosed one is emitted open.
        flush();
        start = dev(*p++);
        sub.push_back(start);
        break;
      case kLine:
        sub.push_back(dev(*p++));
        break;
      case kCubic:
        // sub is never empty here: a cubic always follows a move, given or injected.
        flatten_cubic(sub.back(), dev(p[0]), dev(p[1]), dev(p[2]), box, 0, sub);
        p += 3;
        break;
      case kClose:
        closed = true;
        flush();
        // A later line starts from an injected move, so nothing continues here.
        break;
    }
  }
  // Emits a trailing subpath that ended without a close.
  flush();
}

float stroke_reach(const Transform& m, float width, float miter_limit) {
  // A hairline reaches one device unit whatever the transform.
  if (width == 0) return 1;
  float norm = std::max(std::fabs(m.sx) + std::fabs(m.kx), std::fabs(m.ky) + std::fabs(m.sy));
  // For example, width 2, miter limit 4 and the identity transform give 2 · 0.5 · 4 · 1 + 1 = 5
  // device units.
  return width * 0.5f * miter_limit * norm + 1;
}

}  // namespace renderer_core
