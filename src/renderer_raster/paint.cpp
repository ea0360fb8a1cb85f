#include "renderer_raster/paint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace renderer_raster {

using common::Color;

namespace {

bool unit(float v) { return v >= 0 && v <= 1; }  // false for NaN; -0 passes

}  // namespace

bool is_usable(Color c) { return unit(c.r) && unit(c.g) && unit(c.b) && unit(c.a); }

Color usable_color(Color c) { return is_usable(c) ? c : Color{0, 0, 0, 1}; }

float paint_alpha(float a, float f) {
  float v = a * f;
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0f, 1.0f);
}

bool set_cairo_matrix(cairo_t* cr, const Transform& t) {
  if (!t.is_invertible()) return false;
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  cairo_set_matrix(cr, &m);
  return true;
}

void init_context(cairo_t* cr) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 4.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

// ---- ShapePath ----

void ShapePath::clear() {
  verbs_.clear();
  points_.clear();
  last_move_ = {};
}

void ShapePath::move_to(Point p) {
  if (!verbs_.empty() && verbs_.back() == kMove) {
    points_.back() = p;
  } else {
    verbs_.push_back(kMove);
    points_.push_back(p);
  }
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
  constexpr float k = 2.0f / 3.0f;
  cubic_to({s.x + k * (c.x - s.x), s.y + k * (c.y - s.y)}, {p.x + k * (c.x - p.x), p.y + k * (c.y - p.y)},
           p);
}

void ShapePath::cubic_to(Point c1, Point c2, Point p) {
  inject_move_if_closed();
  verbs_.push_back(kCubic);
  points_.push_back(c1);
  points_.push_back(c2);
  points_.push_back(p);
}

void ShapePath::close() {
  if (!verbs_.empty() && verbs_.back() != kClose) verbs_.push_back(kClose);
}

void ShapePath::add_segments(std::span<const renderer_core::PathSegment> segs, float dx, float dy) {
  namespace seg = renderer_core::seg;
  auto sh = [dx, dy](Point p) { return Point{p.x + dx, p.y + dy}; };
  for (const auto& s : segs) {
    switch (s.index()) {
      case 0: move_to(sh(std::get<seg::MoveTo>(s).p)); break;
      case 1: line_to(sh(std::get<seg::LineTo>(s).p)); break;
      case 2: {
        const auto& q = std::get<seg::QuadTo>(s);
        quad_to(sh(q.c), sh(q.p));
        break;
      }
      case 3: {
        const auto& c = std::get<seg::CubicTo>(s);
        cubic_to(sh(c.c1), sh(c.c2), sh(c.p));
        break;
      }
      default: close(); break;
    }
  }
}

Bounds ShapePath::bounds() const {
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
  if (verbs_.size() < 2) return false;
  for (const Point& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  if (local) *local = bounds();
  return true;
}

bool ShapePath::emit_device(cairo_t* cr, const Transform& t, Bounds& device) const {
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;
  const Point* p = points_.data();
  auto map = [&](const Point& q, double& x, double& y) {
    Point d = t.map(q);
    min_x = std::min(min_x, d.x);
    max_x = std::max(max_x, d.x);
    min_y = std::min(min_y, d.y);
    max_y = std::max(max_y, d.y);
    x = d.x;
    y = d.y;
  };
  for (Verb v : verbs_) {
    double x0, y0, x1, y1, x2, y2;
    switch (v) {
      case kMove:
        map(*p++, x0, y0);
        cairo_move_to(cr, x0, y0);
        break;
      case kLine:
        map(*p++, x0, y0);
        cairo_line_to(cr, x0, y0);
        break;
      case kCubic:
        map(p[0], x0, y0);
        map(p[1], x1, y1);
        map(p[2], x2, y2);
        p += 3;
        cairo_curve_to(cr, x0, y0, x1, y1, x2, y2);
        break;
      case kClose:
        cairo_close_path(cr);
        break;
    }
  }
  device = {min_x, min_y, max_x, max_y};
  // NaN fails every comparison, so also a NaN coordinate fails here.
  return min_x >= -std::numeric_limits<float>::max() && max_x <= std::numeric_limits<float>::max() &&
         min_y >= -std::numeric_limits<float>::max() && max_y <= std::numeric_limits<float>::max();
}

// ---- fill and stroke ----

namespace {

struct StrokeSpec {
  Color color;
  float width;
};

bool outside(const Canvas& c, const Bounds& b, float margin) {
  return b.right + margin < static_cast<float>(c.x0) || b.left - margin > static_cast<float>(c.x1) ||
         b.bottom + margin < static_cast<float>(c.y0) || b.top - margin > static_cast<float>(c.y1);
}

// How far a stroke of this width can reach beyond the path in device pixels:
// half the width times the miter limit, through the transform's larger row
// sum (which bounds how much it stretches any vector per axis).
float stroke_reach(const Transform& m, float width) {
  if (width == 0) return 1;
  float norm = std::max(std::fabs(m.sx) + std::fabs(m.kx), std::fabs(m.ky) + std::fabs(m.sy));
  return width * 0.5f * 4.0f * norm + 1;
}

// fill: a usable colour and paint alpha, or null; stroke likewise.
void paint(const Canvas& canvas, const ShapePath& path, const Transform& m, const Color* fill,
           const StrokeSpec* stroke) {
  cairo_t* cr = canvas.cr;
  // A fill under a singular transform has no area; only a hairline can show.
  if (fill && !m.is_invertible()) fill = nullptr;
  if (stroke && stroke->width > 0 && !m.is_invertible()) stroke = nullptr;
  if (!fill && !stroke) return;

  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  Bounds dev;
  if (!path.emit_device(cr, m, dev)) {
    cairo_new_path(cr);
    return;
  }
  float reach = stroke ? stroke_reach(m, stroke->width) : 1.0f;
  if (outside(canvas, dev, reach)) {
    cairo_new_path(cr);
    return;
  }
  if (fill) {
    cairo_set_source_rgba(cr, fill->r, fill->g, fill->b, fill->a);
    if (stroke) {
      cairo_fill_preserve(cr);
    } else {
      cairo_fill(cr);
    }
  }
  if (stroke) {
    cairo_set_source_rgba(cr, stroke->color.r, stroke->color.g, stroke->color.b, stroke->color.a);
    if (stroke->width == 0) {
      // cairo has no hairline: stroke the device-space path one pixel wide.
      cairo_set_line_width(cr, 1.0);
      cairo_stroke(cr);
    } else {
      set_cairo_matrix(cr, m);
      cairo_set_line_width(cr, stroke->width);
      cairo_stroke(cr);
      cairo_identity_matrix(cr);
    }
  }
}

bool fill_wanted(const Bounds& local) {
  return local.width() > kMinFillExtent && local.height() > kMinFillExtent;
}

bool stroke_width_ok(float w) { return w >= 0 && std::isfinite(w); }

}  // namespace

void fill_path(const Canvas& canvas, const ShapePath& path, const Transform& m, Color color, float opacity) {
  Bounds local;
  if (!path.drawable(&local) || !fill_wanted(local)) return;
  Color c = usable_color(color);
  c.a = paint_alpha(c.a, opacity);
  if (c.a == 0) return;
  paint(canvas, path, m, &c, nullptr);
}

void stroke_path(const Canvas& canvas, const ShapePath& path, const Transform& m, Color color, float width,
                 float opacity) {
  if (!stroke_width_ok(width) || !path.drawable(nullptr)) return;
  StrokeSpec s{usable_color(color), width};
  s.color.a = paint_alpha(s.color.a, opacity);
  if (s.color.a == 0) return;
  paint(canvas, path, m, nullptr, &s);
}

void fill_and_stroke(const Canvas& canvas, const ShapePath& path, const renderer_core::ShapeStyle& style,
                     const Transform& m, float opacity) {
  Bounds local;
  if (!path.drawable(&local)) return;
  float a = static_cast<float>(style.alpha) * opacity;

  Color fill;
  bool do_fill = style.fill_color.a != 0 && fill_wanted(local);  // a NaN alpha fills
  if (do_fill) {
    fill = usable_color(style.fill_color);
    fill.a = paint_alpha(fill.a, a);
    do_fill = fill.a > 0;
  }
  StrokeSpec stroke{};
  float w = static_cast<float>(style.stroke_width);
  bool do_stroke = style.stroke_color.a != 0 && stroke_width_ok(w);
  if (do_stroke) {
    stroke = {usable_color(style.stroke_color), w};
    stroke.color.a = paint_alpha(stroke.color.a, a);
    do_stroke = stroke.color.a > 0;
  }
  paint(canvas, path, m, do_fill ? &fill : nullptr, do_stroke ? &stroke : nullptr);
}

}  // namespace renderer_raster
