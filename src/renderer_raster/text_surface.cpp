#include "renderer_raster/text_surface.hpp"

namespace renderer_raster {

const ShapePath& RasterTextSurface::shape(const renderer_core::GlyphPath& path) {
  if (from_ != &path || from_serial_ != path.serial) {
    shape_.clear();
    shape_.add_segments(path.segments);
    from_ = &path;
    from_serial_ = path.serial;
  }
  return shape_;
}

void RasterTextSurface::fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color,
                                   float opacity) {
  fill_path(canvas_, shape(path), m_, color, opacity);
}

void RasterTextSurface::stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color,
                                     float width, float opacity) {
  stroke_path(canvas_, shape(path), m_, color, width, opacity);
}

}  // namespace renderer_raster
