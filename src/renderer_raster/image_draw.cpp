#include "renderer_raster/image_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer_core/base/cairo_handle.hpp"
#include "renderer_core/base/thread_pools.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_raster/paint.hpp"
#include "renderer_raster/pixmap.hpp"

namespace renderer_raster {

namespace {

using renderer_core::CairoContext;
using renderer_core::CairoPattern;
using renderer_core::CairoSurface;
using renderer_core::ImagePixmap;
using renderer_core::ImageRef;
using renderer_core::SvgDrawing;
namespace content = renderer_core::image_content;

bool opaque(float v) {
  return std::fabs(v - 1.0f) < 0.000001f;
}

// clamp(v, 0, 1), a NaN counting as 0.
float clamp_opacity(float v) {
  return v > 0 ? std::min(v, 1.0f) : 0.0f;
}

// ceil(box) converted to unsigned 32-bit saturating, 0 becoming 1.
std::uint64_t offscreen_side(float box) {
  const float c = std::ceil(box);
  if (!(c > 0)) return 1;
  if (c >= 4294967295.0f) return 4294967295u;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(c));
}

// A transparent offscreen of the fit's box, or null when it is over budget
// or cannot be allocated. Its pixels are a pixmap's, so that the thread
// takes back a buffer an earlier offscreen or frame gave up, its pages
// already touched. It is cleared through cairo, which then knows it clear
// (and draws its first paint as a copy) as it does a surface it made itself.
CairoSurface box_offscreen(const ImageFit& fit) {
  const std::uint64_t w = offscreen_side(fit.box_width);
  const std::uint64_t h = offscreen_side(fit.box_height);
  // Offscreens share the frame's pixel budget: beyond it nothing is drawn
  // rather than an allocation that may fail.
  if (!pixmap_size_ok(w, h)) return {};
  auto pixels = Pixmap::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!pixels.ok()) return {};
  CairoSurface s(cairo_surface_reference(pixels->cairo_surface()));
  const CairoContext cr(cairo_create(s.get()));
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return {};
  return s;
}

Transform fit_transform(const ImageFit& fit) {
  return Transform::translate(fit.offset_x, fit.offset_y) * Transform::scale(fit.scale_x, fit.scale_y);
}

}  // namespace

void paint_pixmap(const Canvas& canvas, const ImagePixmap& p, const Transform& m, cairo_filter_t filter,
                  float alpha) {
  if (p.width == 0 || p.height == 0 || p.width > kMaxPixmapSide || p.height > kMaxPixmapSide) return;
  if (!(alpha > 0)) return;
  cairo_t* cr = canvas.cr;
  cairo_save(cr);
  // The source takes the matrix in force when it is set; the path is then
  // built in device space.
  if (set_cairo_matrix(cr, m)) {
    // cairo only reads a source surface; the pixels stay shared and immutable.
    const CairoSurface src(cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(p.data.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(p.width),
        static_cast<int>(p.height), static_cast<int>(p.stride())));
    const CairoPattern pattern(cairo_pattern_create_for_surface(src.get()));
    cairo_pattern_set_filter(pattern.get(), filter);
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (set_fill_path(canvas, rect_path(static_cast<float>(p.width), static_cast<float>(p.height)), m)) {
      if (alpha < 1) {
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
      } else {
        cairo_fill(cr);
      }
    }
    cairo_new_path(cr);
  }
  cairo_restore(cr);
}

namespace {

bool clip_to_pixels_of(const Canvas& canvas, const Transform& m, float w, float h);

// The drawing's canvas within a box offscreen, for the pixels it may show
// in once the offscreen is drawn: m maps the drawing into the offscreen.
struct CanvasGuard {
  const SvgDrawing* drawing = nullptr;
  Transform m;
};

// Draws a finished box offscreen onto the target under `m` at opacity `v`;
// with a guard, only onto the pixels of the drawing's canvas.
void composite_offscreen(const Canvas& target, cairo_surface_t* off, const Transform& m, float v,
                         const CanvasGuard& guard = {}) {
  cairo_t* cr = target.cr;
  cairo_save(cr);
  if (guard.drawing && !guard.drawing->clipped_to_canvas() &&
      !clip_to_pixels_of(target, m * guard.m, guard.drawing->width(), guard.drawing->height())) {
    cairo_restore(cr);
    return;
  }
  if (set_cairo_matrix(cr, m)) {
    const CairoPattern pattern(cairo_pattern_create_for_surface(off));
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
    // The clip below bounds the drawing to the box; padding keeps cairo
    // from computing the pattern's own extents, which overflow under a
    // large zoom and then draw nothing.
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const ShapePath box = rect_path(static_cast<float>(cairo_image_surface_get_width(off)),
                                    static_cast<float>(cairo_image_surface_get_height(off)));
    if (set_fill_path(target, box, m)) {
      cairo_clip(cr);
      cairo_paint_with_alpha(cr, v);
    }
    cairo_new_path(cr);
  }
  cairo_restore(cr);
}

// Runs `draw(cr)` into a box offscreen with the fit's own transform and
// composites the result at opacity v.
template <class Draw>
void through_offscreen(const Canvas& target, const ImageFit& fit, const Transform& m, float v, Draw draw,
                       const CanvasGuard& guard = {}) {
  const float alpha = clamp_opacity(v);
  if (alpha == 0) return;  // nothing would show
  const CairoSurface off = box_offscreen(fit);
  if (!off) return;
  {
    const CairoContext oc(cairo_create(off.get()));
    init_context(oc.get());
    const Canvas local{oc.get(), 0, 0, cairo_image_surface_get_width(off.get()),
                       cairo_image_surface_get_height(off.get())};
    draw(local, fit_transform(fit));
  }
  cairo_surface_flush(off.get());
  composite_offscreen(target, off.get(), m, alpha, guard);
}

// Limits what is drawn next on the canvas to the device pixels that the
// rectangle (0, 0, w, h) under m reaches into, whole (false when it reaches
// into none). A drawing that paints only inside its canvas is drawn exactly
// as without it, so it costs the anti-aliased edges nothing; a drawing whose
// measure missed what it paints beyond the canvas (librsvg's intermediate
// surfaces reach a pixel past the canvas at some scales, and numbers beyond
// cairo's fixed-point range paint where the measure saw nothing) shows none
// of it in a pixel wholly outside. The caller saves and restores the
// context around it.
bool clip_to_pixels_of(const Canvas& canvas, const Transform& m, float w, float h) {
  // A pixel that the rectangle only touches, or reaches into by a
  // rounding's worth, is not one it reaches into.
  constexpr double kTouch = 1.0 / 1024;
  const Point corners[4] = {m.map({0, 0}), m.map({w, 0}), m.map({w, h}), m.map({0, h})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const Point& c : corners) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) return false;
    x0 = std::min<double>(x0, c.x), x1 = std::max<double>(x1, c.x);
    y0 = std::min<double>(y0, c.y), y1 = std::max<double>(y1, c.y);
  }
  // The pixels of the rectangle's bounds, within the canvas.
  const double left = std::max<double>(canvas.x0, std::floor(x0 + kTouch));
  const double right = std::min<double>(canvas.x1, std::ceil(x1 - kTouch));
  const double top = std::max<double>(canvas.y0, std::floor(y0 + kTouch));
  const double bottom = std::min<double>(canvas.y1, std::ceil(y1 - kTouch));
  if (!(left < right && top < bottom)) return false;
  cairo_t* cr = canvas.cr;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_clip(cr);
  if (m.kx == 0 && m.ky == 0) return true;  // the bounds are the rectangle
  // Turned or slanted: the pixels whose centres lie within the rectangle
  // grown, side by side, by what a pixel reaches across that side (a pixel
  // meets the half-plane of a side exactly when its centre lies within the
  // half-plane moved out by that much); sampled at the centres, without
  // smoothing.
  double area = 0;
  for (int i = 0; i < 4; ++i) {
    const Point a = corners[i], b = corners[(i + 1) % 4];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  if (area == 0) return false;
  const double outward = area > 0 ? 1 : -1;  // the side's normal (dy, -dx) points out when positive
  double nx[4], ny[4], d[4];
  for (int i = 0; i < 4; ++i) {
    const Point a = corners[i], b = corners[(i + 1) % 4];
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    const double len = std::hypot(dx, dy);
    if (!(len > 0)) return false;
    nx[i] = outward * dy / len, ny[i] = -outward * dx / len;
    d[i] = nx[i] * a.x + ny[i] * a.y + (std::fabs(nx[i]) + std::fabs(ny[i])) / 2 - kTouch;
  }
  cairo_new_path(cr);
  for (int i = 0; i < 4; ++i) {
    // Where the moved sides i - 1 and i meet.
    const int j = (i + 3) % 4;
    const double det = nx[j] * ny[i] - ny[j] * nx[i];
    if (det == 0) return false;
    const double px = (d[j] * ny[i] - ny[j] * d[i]) / det, py = (nx[j] * d[i] - d[j] * nx[i]) / det;
    if (i == 0) {
      cairo_move_to(cr, px, py);
    } else {
      cairo_line_to(cr, px, py);
    }
  }
  cairo_close_path(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_clip(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  return true;
}

void render_svg(const Canvas& canvas, const SvgDrawing& d, const Transform& m) {
  cairo_t* cr = canvas.cr;
  cairo_save(cr);
  // A drawing measured to paint beyond its canvas clips itself to it.
  if ((d.clipped_to_canvas() || clip_to_pixels_of(canvas, m, d.width(), d.height())) &&
      set_cairo_matrix(cr, m)) {
    d.render(cr);
  }
  cairo_restore(cr);
}

ImageFit shifted(ImageFit fit, float dx, float dy) {
  fit.offset_x += dx;
  fit.offset_y += dy;
  return fit;
}

// The offscreen of a translucent SVG drawing depends only on the drawing and
// its fit (the box and the fit's own transform), never on where the box is
// drawn or at what opacity, so a drawing that stays translucent frame after
// frame is rendered once: each thread keeps its last few offscreens, with
// their drawings (which keeps a pointer from standing for another one).
class SvgOffscreens final : public renderer_core::ThreadPool {
 public:
  SvgOffscreens() : ThreadPool(Emptied::on_its_thread) { join(); }
  ~SvgOffscreens() override { leave(); }
  void empty() override {
    entries_.clear();
    bytes_ = 0;
  }

  // The cached offscreen, else null.
  cairo_surface_t* find(const SvgDrawing* drawing, const ImageFit& fit) {
    for (Entry& e : entries_) {
      if (e.drawing.get() == drawing && same_fit(e.fit, fit)) {
        e.last_use = ++clock_;
        return e.surface.get();
      }
    }
    return nullptr;
  }

  void keep(std::shared_ptr<const SvgDrawing> drawing, const ImageFit& fit, CairoSurface surface) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(cairo_image_surface_get_stride(surface.get())) *
                                static_cast<std::uint64_t>(cairo_image_surface_get_height(surface.get()));
    if (bytes > kMaxBytes / 2) return;
    while (!entries_.empty() && (entries_.size() >= kEntries || bytes_ + bytes > kMaxBytes)) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
      bytes_ -= oldest->bytes;
      entries_.erase(oldest);
    }
    entries_.push_back(Entry{std::move(drawing), fit, std::move(surface), bytes, ++clock_});
    bytes_ += bytes;
  }

 private:
  static constexpr std::size_t kEntries = 8;
  static constexpr std::uint64_t kMaxBytes = 64ull << 20;

  static bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  static bool same_fit(const ImageFit& a, const ImageFit& b) {
    return same_bits(a.box_width, b.box_width) && same_bits(a.box_height, b.box_height) &&
           same_bits(a.offset_x, b.offset_x) && same_bits(a.offset_y, b.offset_y) &&
           same_bits(a.scale_x, b.scale_x) && same_bits(a.scale_y, b.scale_y);
  }

  struct Entry {
    std::shared_ptr<const SvgDrawing> drawing;
    ImageFit fit;
    CairoSurface surface;
    std::uint64_t bytes = 0;
    std::uint64_t last_use = 0;
  };
  std::vector<Entry> entries_;
  std::uint64_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

thread_local SvgOffscreens t_svg_offscreens;

// draw_svg_tree, with the offscreen of a translucent drawing kept.
void draw_svg_kept(const Canvas& target, const std::shared_ptr<const SvgDrawing>& drawing,
                   const ImageFit& fit, const Transform& m, float opacity) {
  const float alpha = clamp_opacity(opacity);
  if (opaque(opacity) || alpha == 0) {
    draw_svg_tree(target, *drawing, fit, m, opacity);
    return;
  }
  const CanvasGuard guard{drawing.get(), fit_transform(fit)};
  if (cairo_surface_t* kept = t_svg_offscreens.find(drawing.get(), fit)) {
    composite_offscreen(target, kept, m, alpha, guard);
    return;
  }
  CairoSurface off = box_offscreen(fit);
  if (!off) return;
  {
    const CairoContext oc(cairo_create(off.get()));
    init_context(oc.get());
    const Canvas local{oc.get(), 0, 0, cairo_image_surface_get_width(off.get()),
                       cairo_image_surface_get_height(off.get())};
    render_svg(local, *drawing, fit_transform(fit));
  }
  cairo_surface_flush(off.get());
  composite_offscreen(target, off.get(), m, alpha, guard);
  t_svg_offscreens.keep(drawing, fit, std::move(off));
}

}  // namespace

void draw_raster_image(const Canvas& target, const ImagePixmap& picture, const ImageFit& fit,
                       const Transform& m, float opacity) {
  if (picture.width == 0 || picture.height == 0) return;
  if (opaque(opacity)) {
    paint_pixmap(target, picture, m * fit_transform(fit), CAIRO_FILTER_BILINEAR);
    return;
  }
  through_offscreen(target, fit, m, opacity, [&](const Canvas& oc, const Transform& local) {
    paint_pixmap(oc, picture, local, CAIRO_FILTER_BILINEAR);
  });
}

void draw_svg_tree(const Canvas& target, const SvgDrawing& drawing, const ImageFit& fit, const Transform& m,
                   float opacity) {
  if (opaque(opacity)) {
    render_svg(target, drawing, m * fit_transform(fit));
    return;
  }
  through_offscreen(
      target, fit, m, opacity,
      [&](const Canvas& oc, const Transform& local) { render_svg(oc, drawing, local); },
      CanvasGuard{&drawing, fit_transform(fit)});
}

common::Status draw_image(renderer_core::RenderContext& render, const Canvas& target,
                          const renderer_core::node::Image& image, const Transform& n, float opacity) {
  QM_TRY(ImageRef entry, render.images().load(image.path.view()));
  if (!entry) return {};
  const auto fit = image_fit(static_cast<float>(image.width), static_cast<float>(image.height), entry->width,
                             entry->height, image.keep_aspect);
  if (!fit) return {};
  const float a = static_cast<float>(image.alpha) * opacity;

  if (const auto* raster = std::get_if<content::Raster>(&entry->content)) {
    draw_raster_image(target, raster->pixmap, *fit, n, a);
  } else if (const auto* svg = std::get_if<content::Svg>(&entry->content)) {
    if (const auto* labels = renderer_core::svg_layers_to_draw(image, *entry)) {
      renderer_core::for_each_svg_layer(
          render.images(), image, *labels, a,
          [&](const content::Svg& layer_svg, const renderer_core::LayerDraw& layer) {
            if (!layer_svg.tree) return;
            draw_svg_kept(target, layer_svg.tree, *fit, n * Transform::translate(layer.dx, layer.dy),
                          layer.opacity);
          });
    } else if (svg->tree) {
      draw_svg_kept(target, svg->tree, *fit, n, a);
    }
  } else if (const auto* ora = std::get_if<content::OpenRaster>(&entry->content)) {
    renderer_core::for_each_ora_layer(
        image, *entry, *ora, a, [&](std::size_t i, const renderer_core::LayerDraw& layer) {
          const renderer_core::OraLayer& l = ora->layers[i];
          const ImageFit f = shifted(*fit, static_cast<float>(l.x) * fit->scale_x + layer.dx,
                                     static_cast<float>(l.y) * fit->scale_y + layer.dy);
          draw_raster_image(target, l.pixmap, f, n, layer.opacity);
        });
  }
  return {};
}

}  // namespace renderer_raster
