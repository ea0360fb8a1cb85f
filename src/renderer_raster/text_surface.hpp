#pragma once
// The raster back end's `TextSurface`: glyph paths painted on a canvas under
// the text node's transform with the paint rules every raster node shares
// (paint.hpp): usable colours, paint alpha, non-zero anti-aliased fills
// skipped below 2^-12 in either direction, miter-joined butt-capped strokes
// with limit 4, width 0 a one-pixel hairline.

#include "renderer_core/text_draw.hpp"
#include "renderer_core/transform.hpp"
#include "renderer_raster/canvas.hpp"
#include "renderer_raster/paint.hpp"

namespace renderer_raster {

class RasterTextSurface {
 public:
  // `m` maps text coordinates (the node's position applied) to device pixels.
  RasterTextSurface(const Canvas& canvas, const renderer_core::Transform& m) : canvas_(canvas), m_(m) {}

  void fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float opacity);
  void stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float width,
                    float opacity);

 private:
  const ShapePath& shape(const renderer_core::GlyphPath& path);

  const Canvas& canvas_;
  renderer_core::Transform m_;
  ShapePath shape_;
  // The glyph path `shape_` was made from, so fill and stroke of one glyph
  // convert it once.
  const renderer_core::GlyphPath* from_ = nullptr;
  std::uint64_t from_serial_ = 0;
};

static_assert(renderer_core::TextSurface<RasterTextSurface>);

}  // namespace renderer_raster
