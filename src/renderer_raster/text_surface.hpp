#pragma once
// The raster back end's `TextSurface`: glyph paths painted onto a cairo
// target under the text node's transform (anti-aliased, source-over).

#include <cairo.h>

#include "renderer_core/text_draw.hpp"

namespace renderer_raster {

class CairoTextSurface {
 public:
  // `transform` maps text coordinates to device pixels. A transform that is
  // not finite or not invertible draws nothing (cairo would stay in error).
  CairoTextSurface(cairo_t* cr, const cairo_matrix_t& transform);

  // Non-zero fill; skipped unless the path's own bounds are wider and taller
  // than 2^-12.
  void fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float opacity);
  // Butt caps, miter joins (limit 4), no dash; width 0 strokes a one-pixel
  // hairline in device space.
  void stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float width,
                    float opacity);

 private:
  cairo_t* cr_;
  cairo_matrix_t m_;
  bool usable_;
};

static_assert(renderer_core::TextSurface<CairoTextSurface>);

// A colour with a component outside 0..1 (or NaN) becomes opaque black.
renderer_core::Color usable_color(const renderer_core::Color& c);
// Colour alpha times the factor, clamped to 0..1; non-finite gives 0.
float paint_alpha(float alpha, float factor);

}  // namespace renderer_raster
