#include "renderer_core/image/svg_overflow.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "renderer_core/draw/cairo_handle.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace renderer_core {

namespace {

// The canvas's longer side in the test rendering, in pixels: content beyond
// the canvas by a 256th of its size shows.
constexpr double kCanvasPixels = 256;
// The test rendering's pixels in all (4 MiB), twice that with its margins;
// content that needs more to be seen counts as painting outside without
// being rendered.
constexpr double kMaxPixels = 1 << 20;

// Renders the document with the canvas on whole pixels, over the region
// [x0, x1] × [y0, y1] (which holds the canvas), and looks for paint outside
// the canvas.
bool pixels_outside(svg_renderer::Handle& handle, double w, double h, double x0, double y0, double x1,
                    double y1) {
  const double k = std::min(kCanvasPixels / std::max(w, h), std::sqrt(kMaxPixels / ((x1 - x0) * (y1 - y0))));
  const double cw = std::max(1.0, std::round(w * k)), ch = std::max(1.0, std::round(h * k));
  const double kx = cw / w, ky = ch / h;
  // A pixel more than the region on each side, for the anti-aliased edge of
  // what reaches its border.
  const double left = std::ceil(-x0 * kx) + 1, top = std::ceil(-y0 * ky) + 1;
  const double right = std::ceil((x1 - w) * kx) + 1, bottom = std::ceil((y1 - h) * ky) + 1;
  const double sw = left + cw + right, sh = top + ch + bottom;
  if (!(sw * sh <= 2 * kMaxPixels) || sw > 32767 || sh > 32767) return true;
  const CairoSurface surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(sw), static_cast<int>(sh)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return true;
  {
    const CairoContext cr(cairo_create(surface.get()));
    cairo_translate(cr.get(), left, top);
    cairo_scale(cr.get(), kx, ky);
    handle.render(cr.get(), w, h);
  }
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
  // Drawn as frames are, in premultiplied ARGB: a pixel is painted when any
  // of its bytes is.
  const auto cx0 = static_cast<std::size_t>(left), cx1 = static_cast<std::size_t>(left + cw);
  const auto cy0 = static_cast<std::size_t>(top), cy1 = static_cast<std::size_t>(top + ch);
  const auto width = static_cast<std::size_t>(sw), height = static_cast<std::size_t>(sh);
  for (std::size_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    const bool canvas_row = y >= cy0 && y < cy1;
    for (std::size_t x = 0; x < width; ++x) {
      if (canvas_row && x == cx0) x = cx1;
      if (x < width && row[x] != 0) return true;
    }
  }
  return false;
}

}  // namespace

bool svg_paints_outside_canvas(svg_renderer::Handle& handle, float width, float height) {
  const double w = width, h = height;
  if (!(w > 0 && h > 0)) return false;
  double x = 0, y = 0, iw = 0, ih = 0;
  if (!handle.ink_extents(w, h, x, y, iw, ih)) return false;
  if (iw == 0 && ih == 0) return false;  // nothing drawn
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(iw) && std::isfinite(ih))) return true;
  if (x >= 0 && y >= 0 && x + iw <= w && y + ih <= h) return false;
  return pixels_outside(handle, w, h, std::min(0.0, x), std::min(0.0, y), std::max(w, x + iw),
                        std::max(h, y + ih));
}

}  // namespace renderer_core
