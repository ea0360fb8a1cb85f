#include "renderer_pdf/text_surface.hpp"

namespace renderer_pdf {

void PdfTextSurface::fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color,
                                float opacity) {
  shape_.clear();
  shape_.add_segments(path.segments);
  fill_pdf_path(page_, shape_, m_, color, opacity);
}

void PdfTextSurface::stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color,
                                  float width, float opacity) {
  shape_.clear();
  shape_.add_segments(path.segments);
  stroke_pdf_path(page_, shape_, m_, color, width, opacity);
}

}  // namespace renderer_pdf
