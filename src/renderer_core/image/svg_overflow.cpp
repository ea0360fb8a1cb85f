#include "renderer_core/image/svg_overflow.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "renderer_core/base/cairo_handle.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace renderer_core {

namespace {

// The canvas's longer side when measured, in pixels. cairo's coverage is
// exact to a 256th of a pixel across and a 15th down, so content beyond the
// canvas by a few thousandths of its size shows. librsvg renders masks,
// filters and group opacity into surfaces the size of the canvas, which at
// a larger size made the measure of some icons cost seconds.
constexpr double kCanvasPixels = 256;
// The pixels of the rendering that looks for paint outside (4 MiB), twice
// that with its margins; content too far away to be seen within them counts
// as painting outside.
constexpr double kMaxPixels = 1 << 20;

struct Region {
  double x0, y0, x1, y1;
};

// Renders the recorded drawing over `region` (in recorded pixels, holding
// the canvas (0, 0, cw, ch)), at a smaller scale when it is too large, with
// the canvas on whole pixels, and looks for paint outside the canvas.
bool painted_outside(cairo_surface_t* recording, double cw, double ch, const Region& region) {
  const double f = std::min(1.0, std::sqrt(kMaxPixels / ((region.x1 - region.x0) * (region.y1 - region.y0))));
  const double pw = std::max(1.0, std::round(cw * f)), ph = std::max(1.0, std::round(ch * f));
  const double fx = pw / cw, fy = ph / ch;
  // A pixel more than the region on each side, for the anti-aliased edge of
  // what reaches its border.
  const double left = std::ceil(-region.x0 * fx) + 1, top = std::ceil(-region.y0 * fy) + 1;
  const double right = std::ceil((region.x1 - cw) * fx) + 1, bottom = std::ceil((region.y1 - ch) * fy) + 1;
  const double sw = left + pw + right, sh = top + ph + bottom;
  if (!(sw * sh <= 2 * kMaxPixels) || sw > 32767 || sh > 32767) return true;
  const CairoSurface surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(sw), static_cast<int>(sh)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return true;
  // Only the bands around the canvas are drawn, so that what lies inside
  // the canvas costs cairo no rasterising; each through a rectangular
  // clip (cairo 1.16 reads freed memory replaying some recordings through
  // a clip with a hole).
  const double bands[4][4] = {
      {0, 0, sw, top}, {0, top + ph, sw, bottom}, {0, top, left, ph}, {left + pw, top, right, ph}};
  for (const auto& band : bands) {
    const CairoContext cr(cairo_create(surface.get()));
    cairo_rectangle(cr.get(), band[0], band[1], band[2], band[3]);
    cairo_clip(cr.get());
    cairo_translate(cr.get(), left, top);
    cairo_scale(cr.get(), fx, fy);
    cairo_set_source_surface(cr.get(), recording, 0, 0);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
  const auto width = static_cast<std::size_t>(sw), height = static_cast<std::size_t>(sh);
  for (std::size_t y = 0; y < height; ++y) {
    // Premultiplied: a pixel is painted when any of its bytes is.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (std::size_t x = 0; x < width; ++x) {
      if (row[x] != 0) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

struct Recorded {
  CairoSurface recording;
  double cw = 0, ch = 0;              // the canvas, on whole pixels
  double x = 0, y = 0, w = 0, h = 0;  // cairo's ink extents (w or h 0: nothing drawn)
};

// The document recorded with the canvas `pixels` on its longer side.
Recorded record(svg_renderer::Handle& handle, double w, double h, double pixels) {
  Recorded r;
  const double k = pixels / std::max(w, h);
  r.cw = std::max(1.0, std::round(w * k));
  r.ch = std::max(1.0, std::round(h * k));
  r.recording = CairoSurface(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  {
    const CairoContext cr(cairo_create(r.recording.get()));
    cairo_scale(cr.get(), r.cw / w, r.ch / h);
    handle.render(cr.get(), w, h);
  }
  if (cairo_surface_status(r.recording.get()) == CAIRO_STATUS_SUCCESS) {
    cairo_recording_surface_ink_extents(r.recording.get(), &r.x, &r.y, &r.w, &r.h);
  }
  return r;
}

}  // namespace

bool svg_keeps_inside_canvas(svg_renderer::Handle& handle, float width, float height) {
  const double w = width, h = height;
  if (!(w > 0 && h > 0)) return false;
  const Recorded large = record(handle, w, h, kCanvasPixels);
  if (!(large.w > 0 && large.h > 0)) return false;
  if (!(large.x >= 1 && large.y >= 1 && large.x + large.w <= large.cw - 1 &&
        large.y + large.h <= large.ch - 1)) {
    return false;
  }
  const Recorded small = record(handle, w, h, kCanvasPixels / 16);
  // Extents are whole pixels, rounded out: content inside lies within them.
  return small.x >= 0 && small.y >= 0 && small.x + small.w <= std::ceil(small.cw) &&
         small.y + small.h <= std::ceil(small.ch);
}

bool svg_paints_outside_canvas(svg_renderer::Handle& handle, float width, float height) {
  const double w = width, h = height;
  if (!(w > 0 && h > 0)) return false;
  const Recorded r = record(handle, w, h, kCanvasPixels);
  if (r.w == 0 || r.h == 0) return false;  // nothing drawn
  Region region{-r.cw, -r.ch, 2 * r.cw, 2 * r.ch};
  // cairo bounds every operation but a mask (which librsvg bounds to the
  // canvas itself), and rounds out to whole pixels.
  if (r.w > 0 && r.h > 0) {
    if (r.x >= 0 && r.y >= 0 && r.x + r.w <= r.cw && r.y + r.h <= r.ch) return false;
    region = {std::min(0.0, r.x), std::min(0.0, r.y), std::max(r.cw, r.x + r.w), std::max(r.ch, r.y + r.h)};
  }
  return painted_outside(r.recording.get(), r.cw, r.ch, region);
}

}  // namespace renderer_core
