/*
 * Holds the raster paint rules: which colours are usable, the starting cairo state, and the
 * filling and stroking of ShapePaths. fill_path, stroke_path and fill_and_stroke fold colour and
 * opacity into one paint alpha, drop work that cannot show, and pass fill and stroke specs to the
 * private paint. paint culls against the canvas and emits the path in device pixels under the
 * identity matrix. A path beyond cairo's safe coordinate range is emitted cut to the canvas box
 * plus a margin instead. set_fill_path builds the same device path but leaves the source to the
 * caller.
 */
#include "renderer_raster/paint.hpp"

#include <cmath>

#include "renderer_raster/solid_source.hpp"

namespace renderer_raster {

using common::Color;

namespace {

bool unit(float v) {
  return v >= 0 && v <= 1;
}  // false for NaN; -0 passes

}  // namespace

bool is_usable(Color c) {
  return unit(c.r) && unit(c.g) && unit(c.b) && unit(c.a);
}

Color usable_color(Color c) {
  // A bad component replaces the whole colour rather than being clamped: {1.2, 0, 0, 1} becomes
  // opaque black.
  return is_usable(c) ? c : Color{0, 0, 0, 1};
}

void init_context(cairo_t* cr) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 4.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

// ---- fill and stroke ----

namespace {

struct StrokeSpec {
  Color color;
  float width;
};

// True only when the bounds lie wholly past one canvas edge by more than margin: with x1 = 100 and
// margin 1, left = 101.5 is outside, left = 100.5 is not.
bool outside(const Canvas& c, const Bounds& b, float margin) {
  return b.right + margin < static_cast<float>(c.x0) || b.left - margin > static_cast<float>(c.x1) ||
         b.bottom + margin < static_cast<float>(c.y0) || b.top - margin > static_cast<float>(c.y1);
}

// Strokes join with miter limit 4.
float stroke_reach(const Transform& m, float width) {
  return renderer_core::stroke_reach(m, width, 4.0f);
}

using renderer_core::kSafeCoord;
using renderer_core::within_safe;

void set_paint(cairo_t* cr, const Color& c) {
  set_solid_source(cr, c);
}

void stroke_now(cairo_t* cr, const Transform& m, float width) {
  if (width == 0) {
    // cairo has no hairline: stroke the device-space path one pixel wide.
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
  } else {
    // The path is already in device space, so setting m now leaves it in place and only scales or
    // shears the pen. The identity is restored for the next path.
    set_cairo_matrix(cr, m);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    cairo_identity_matrix(cr);
  }
}

// fill: a usable colour with its paint alpha, or null; stroke likewise.
void paint(const Canvas& canvas, const ShapePath& path, const Transform& m, const Color* fill,
           const StrokeSpec* stroke) {
  cairo_t* cr = canvas.cr;
  // A fill under a singular transform has no area; only a hairline can show.
  if (fill && !m.is_invertible()) fill = nullptr;
  // A positive-width stroke would hand m to cairo in stroke_now, so under a singular m it is
  // dropped. A width-0 hairline never sets m and is kept.
  if (stroke && stroke->width > 0 && !m.is_invertible()) stroke = nullptr;
  float reach = stroke ? stroke_reach(m, stroke->width) : 1.0f;
  // Written negated so that a NaN reach also drops the stroke, as does any pen too wide for
  // cairo's range.
  if (stroke && !(reach < kSafeCoord / 2)) stroke = nullptr;
  if (!fill && !stroke) return;

  Bounds dev;
  // The cull margin is the stroke's reach, so a thick outline just off the canvas still paints. A
  // fill alone uses one pixel.
  if (!path.device_bounds(m, dev) || outside(canvas, dev, stroke ? reach : 1.0f)) return;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  if (within_safe(dev)) {
    path.emit_device(cr, m);
    if (fill) {
      set_paint(cr, *fill);
      if (stroke) {
        // Preserve keeps the path for the stroke that follows, so it is emitted only once.
        cairo_fill_preserve(cr);
      } else {
        cairo_fill(cr);
      }
    }
    if (stroke) {
      set_paint(cr, stroke->color);
      stroke_now(cr, m, stroke->width);
    }
    return;
  }
  // The canvas rectangle in device pixels, grown by margin, that oversized paths are cut to.
  auto box = [&canvas](float margin) {
    return Bounds{static_cast<float>(canvas.x0) - margin, static_cast<float>(canvas.y0) - margin,
                  static_cast<float>(canvas.x1) + margin, static_cast<float>(canvas.y1) + margin};
  };
  if (fill) {
    path.emit_device_clipped(cr, m, box(2), true);
    set_paint(cr, *fill);
    cairo_fill(cr);
  }
  if (stroke) {
    // The stroke's box is wider by its reach, so the edges the cut adds stay off the canvas even
    // once they are stroked.
    path.emit_device_clipped(cr, m, box(reach + 2), false);
    set_paint(cr, stroke->color);
    stroke_now(cr, m, stroke->width);
  }
}

}  // namespace

bool set_fill_path(const Canvas& canvas, const ShapePath& path, const Transform& m) {
  cairo_t* cr = canvas.cr;
  // The matrix and path are reset before any early return, so a false result leaves an empty path.
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  Bounds dev;
  if (!path.drawable() || !path.device_bounds(m, dev) || outside(canvas, dev, 1)) return false;
  if (within_safe(dev)) {
    path.emit_device(cr, m);
  } else {
    Bounds box{static_cast<float>(canvas.x0) - 2, static_cast<float>(canvas.y0) - 2,
               static_cast<float>(canvas.x1) + 2, static_cast<float>(canvas.y1) + 2};
    path.emit_device_clipped(cr, m, box, true);
  }
  return true;
}

bool fill_wanted(const Bounds& local) {
  return local.width() > kMinFillExtent && local.height() > kMinFillExtent;
}

namespace {

bool stroke_width_ok(float w) {
  return w >= 0 && std::isfinite(w);
}

}  // namespace

void fill_path(const Canvas& canvas, const ShapePath& path, const Transform& m, Color color, float opacity) {
  Bounds local;
  if (!path.drawable(&local) || !fill_wanted(local)) return;
  Color c = usable_color(color);
  // Alpha 0.5 at opacity 0.4 gives 0.2. A non-finite product gives 0 and returns here.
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
  // The style's alpha is multiplied into the group opacity once, and fill and stroke share the
  // result.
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
  // Width 0 passes as a hairline. Negative, infinite or NaN widths skip the stroke.
  bool do_stroke = style.stroke_color.a != 0 && stroke_width_ok(w);
  if (do_stroke) {
    stroke = {usable_color(style.stroke_color), w};
    stroke.color.a = paint_alpha(stroke.color.a, a);
    do_stroke = stroke.color.a > 0;
  }
  // Null for a skipped part lets paint cull once and emit the path once for both.
  paint(canvas, path, m, do_fill ? &fill : nullptr, do_stroke ? &stroke : nullptr);
}

}  // namespace renderer_raster
