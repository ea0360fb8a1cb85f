#include "renderer_pdf/pdf_paint.hpp"

#include <algorithm>
#include <cmath>

#include "renderer_core/draw/paint_rules.hpp"

namespace renderer_pdf {

using renderer_core::kSafeCoord;
using renderer_core::within_safe;

namespace {

std::uint8_t channel_byte(float c) {
  const float v = c * 255.0f;
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

void set_paint(cairo_t* cr, common::Color c, float opacity) {
  const auto rgb = pdf_rgb(c);
  cairo_set_source_rgba(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, opacity);
}

// The page, a margin wider all round, within what cairo's coordinates hold.
Bounds page_box(const PdfPage& page, float margin) {
  return Bounds{-margin, -margin, std::min(page.width, kSafeCoord) + margin,
                std::min(page.height, kSafeCoord) + margin};
}

bool outside(const PdfPage& page, const Bounds& b, float margin) {
  return b.right + margin < 0 || b.left - margin > page.width || b.bottom + margin < 0 ||
         b.top - margin > page.height;
}

// Sets the current path to path mapped through m, under the identity
// matrix. False when nothing of it can show on the page.
bool emit(const PdfPage& page, const ShapePath& path, const Transform& m, float margin, bool for_fill) {
  cairo_t* cr = page.cr;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  Bounds dev;
  if (!path.drawable() || !path.device_bounds(m, dev) || outside(page, dev, margin)) return false;
  if (within_safe(dev)) {
    path.emit_device(cr, m);
  } else {
    path.emit_device_clipped(cr, m, page_box(page, margin + 2), for_fill);
  }
  return true;
}

bool stroke_width_ok(float w) {
  return w >= 0 && std::isfinite(w);
}

// cairo leaves strokes of width 0 out, and PDF draws a width of 0 as the
// thinnest line the device can show: the hairline a raster frame draws. The
// writer prints the width times the largest component of the pen's matrix
// with 18 decimals at most, so anything below 5e-19 after that scaling comes
// out as "0 w".
double writer_line_width(float width, const Transform& m) {
  if (width != 0) return width;
  const double scale = std::max({1.0, std::fabs(double{m.sx}), std::fabs(double{m.ky}),
                                 std::fabs(double{m.kx}), std::fabs(double{m.sy})});
  return 1e-20 / scale;
}

// cairo's PDF writer turns a path that looks like a box (a move and four
// axis-aligned lines back to the start, with or without a close) into `re`,
// a closed rectangle. For a stroke of an open path that loses the two caps
// at the start corner and draws a join there instead. The last line is then
// handed over as the cubic that traces the same line, which the writer
// leaves as it is.
void keep_open_box_open(cairo_t* cr) {
  cairo_path_t* path = cairo_copy_path(cr);
  if (path->status != CAIRO_STATUS_SUCCESS) {
    cairo_path_destroy(path);
    return;
  }
  struct {
    double x, y;
  } p[5];
  int ops = 0;
  bool shape = true;
  for (int i = 0; i < path->num_data && shape; i += path->data[i].header.length, ++ops) {
    const cairo_path_data_type_t type = path->data[i].header.type;
    if (ops == 0) {
      shape = type == CAIRO_PATH_MOVE_TO;
    } else if (ops <= 4) {
      shape = type == CAIRO_PATH_LINE_TO;
    } else {
      shape = ops == 5 && type == CAIRO_PATH_MOVE_TO;  // a trailing move keeps it a box
      continue;
    }
    if (shape) p[ops] = {path->data[i + 1].point.x, path->data[i + 1].point.y};
  }
  cairo_path_destroy(path);
  if (!shape || ops < 5) return;
  // What the writer takes for a box: the four corners around, either way.
  const bool returns = p[4].x == p[0].x && p[4].y == p[0].y;
  const bool box = (p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x) ||
                   (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y);
  if (!returns || !box) return;
  // Along an axis-parallel line the thirds stay exactly on it.
  cairo_new_path(cr);
  cairo_move_to(cr, p[0].x, p[0].y);
  for (int k = 1; k <= 3; ++k) cairo_line_to(cr, p[k].x, p[k].y);
  const double dx = p[0].x - p[3].x, dy = p[0].y - p[3].y;
  cairo_curve_to(cr, p[3].x + dx / 3, p[3].y + dy / 3, p[3].x + 2 * dx / 3, p[3].y + 2 * dy / 3, p[0].x,
                 p[0].y);
}

}  // namespace

void init_page_context(cairo_t* cr) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, kPdfMiterLimit);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

std::array<std::uint8_t, 3> pdf_rgb(common::Color c) {
  return {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b)};
}

float pdf_opacity(float v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0f, 1.0f);
}

void fill_pdf_path(const PdfPage& page, const ShapePath& path, const Transform& m, common::Color color,
                   float factor) {
  const float opacity = renderer_core::paint_alpha(color.a, factor);
  // Under a singular transform a fill has no area.
  if (opacity == 0 || !m.is_invertible()) return;
  if (!emit(page, path, m, 1, true)) return;
  set_paint(page.cr, color, opacity);
  cairo_fill(page.cr);
}

void stroke_pdf_path(const PdfPage& page, const ShapePath& path, const Transform& m, common::Color color,
                     float width, float factor) {
  const float opacity = renderer_core::paint_alpha(color.a, factor);
  if (opacity == 0 || !stroke_width_ok(width) || !m.is_invertible()) return;
  const float reach = renderer_core::stroke_reach(m, width, static_cast<float>(kPdfMiterLimit));
  if (!(reach < kSafeCoord / 2)) return;
  if (!emit(page, path, m, reach, false)) return;
  cairo_t* cr = page.cr;
  keep_open_box_open(cr);
  set_paint(cr, color, opacity);
  // The path is already in page coordinates; the matrix shapes the pen only.
  set_cairo_matrix(cr, m);
  cairo_set_line_width(cr, writer_line_width(width, m));
  cairo_stroke(cr);
  cairo_identity_matrix(cr);
}

void fill_and_stroke_pdf(const PdfPage& page, const ShapePath& path, const renderer_core::ShapeStyle& style,
                         const Transform& m, float opacity) {
  const float a = static_cast<float>(style.alpha) * opacity;
  if (style.fill_color.a != 0) fill_pdf_path(page, path, m, style.fill_color, a);
  if (style.stroke_color.a != 0) {
    stroke_pdf_path(page, path, m, style.stroke_color, static_cast<float>(style.stroke_width), a);
  }
}

bool clip_pdf_path(const PdfPage& page, const ShapePath& path, const Transform& m) {
  cairo_t* cr = page.cr;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  Bounds dev;
  if (!path.drawable() || !path.device_bounds(m, dev)) return false;
  if (within_safe(dev)) {
    path.emit_device(cr, m);
  } else {
    path.emit_device_clipped(cr, m, page_box(page, 2), true);
  }
  cairo_clip(cr);
  return true;
}

}  // namespace renderer_pdf
