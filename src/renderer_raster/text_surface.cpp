#include "renderer_raster/text_surface.hpp"

#include <algorithm>
#include <cmath>

namespace renderer_raster {

namespace {

using renderer_core::Color;
using renderer_core::GlyphPath;
using renderer_core::PathSegment;
namespace seg = renderer_core::seg;

constexpr float kMinFillExtent = 1.0f / 4096.0f;  // 2^-12

bool matrix_usable(const cairo_matrix_t& m) {
  for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}) {
    if (!std::isfinite(v)) return false;
  }
  double det = m.xx * m.yy - m.xy * m.yx;
  return std::isfinite(det) && det != 0;
}

void append_path(cairo_t* cr, const GlyphPath& path) {
  double cx = 0, cy = 0;  // current point, for quadratic to cubic
  for (const PathSegment& s : path.segments) {
    if (const auto* m = std::get_if<seg::MoveTo>(&s)) {
      cairo_move_to(cr, m->p.x, m->p.y);
      cx = m->p.x, cy = m->p.y;
    } else if (const auto* l = std::get_if<seg::LineTo>(&s)) {
      cairo_line_to(cr, l->p.x, l->p.y);
      cx = l->p.x, cy = l->p.y;
    } else if (const auto* q = std::get_if<seg::QuadTo>(&s)) {
      double c1x = cx + 2.0 / 3.0 * (q->c.x - cx), c1y = cy + 2.0 / 3.0 * (q->c.y - cy);
      double c2x = q->p.x + 2.0 / 3.0 * (q->c.x - q->p.x), c2y = q->p.y + 2.0 / 3.0 * (q->c.y - q->p.y);
      cairo_curve_to(cr, c1x, c1y, c2x, c2y, q->p.x, q->p.y);
      cx = q->p.x, cy = q->p.y;
    } else if (const auto* c = std::get_if<seg::CubicTo>(&s)) {
      cairo_curve_to(cr, c->c1.x, c->c1.y, c->c2.x, c->c2.y, c->p.x, c->p.y);
      cx = c->p.x, cy = c->p.y;
    } else {
      cairo_close_path(cr);
      if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &cx, &cy);
    }
  }
}

}  // namespace

Color usable_color(const Color& c) {
  auto ok = [](float v) { return v >= 0.0f && v <= 1.0f; };  // false for NaN
  if (ok(c.r) && ok(c.g) && ok(c.b) && ok(c.a)) return c;
  return Color{0, 0, 0, 1};
}

float paint_alpha(float alpha, float factor) {
  float a = alpha * factor;
  if (!std::isfinite(a)) return 0;
  return std::clamp(a, 0.0f, 1.0f);
}

CairoTextSurface::CairoTextSurface(cairo_t* cr, const cairo_matrix_t& transform)
    : cr_(cr), m_(transform), usable_(matrix_usable(transform)) {}

void CairoTextSurface::fill_glyph(const GlyphPath& path, const Color& color, float opacity) {
  if (!usable_ || !(path.width() > kMinFillExtent && path.height() > kMinFillExtent)) return;
  Color c = usable_color(color);
  float a = paint_alpha(c.a, opacity);
  cairo_save(cr_);
  cairo_set_matrix(cr_, &m_);
  cairo_new_path(cr_);
  append_path(cr_, path);
  cairo_set_source_rgba(cr_, c.r, c.g, c.b, a);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoTextSurface::stroke_glyph(const GlyphPath& path, const Color& color, float width, float opacity) {
  if (!usable_ || !(width >= 0) || !std::isfinite(width)) return;
  Color c = usable_color(color);
  float a = paint_alpha(c.a, opacity);
  cairo_save(cr_);
  cairo_set_matrix(cr_, &m_);
  cairo_new_path(cr_);
  append_path(cr_, path);
  if (width == 0) {
    // A hairline: the path stays where the transform put it, the pen is one
    // device pixel wide.
    cairo_identity_matrix(cr_);
    cairo_set_line_width(cr_, 1.0);
  } else {
    cairo_set_line_width(cr_, width);
  }
  cairo_set_source_rgba(cr_, c.r, c.g, c.b, a);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, 4.0);
  cairo_set_dash(cr_, nullptr, 0, 0);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

}  // namespace renderer_raster
