/*
 * Paints text glyphs on a PDF page: each outline is copied into one reused shape and filled or
 * stroked under the surface's transform by the page's paint rules, while a colour glyph's picture,
 * moved down by dy, comes from the document's image cache.
 */
#include "renderer_pdf/text_surface.hpp"

#include "renderer_core/draw/paint_rules.hpp"

namespace renderer_pdf {

void PdfTextSurface::fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color,
                                float opacity) {
  // Cleared first because the shape still holds the previous glyph's outline.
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

void PdfTextSurface::draw_glyph_picture(const renderer_core::GlyphPicture& picture, float dy,
                                        const renderer_core::Color& fill, float opacity) {
  const Placement placement{picture.x, picture.y + dy, picture.width, picture.height};
  // Checked through pdf_opacity, so a NaN, zero or negative alpha skips the glyph.
  const float v = renderer_core::paint_alpha(fill.a, opacity);
  // Nothing decoded for a glyph that would not show.
  if (pdf_opacity(v) == 0 || !(placement.width > 0 && placement.height > 0)) return;
  draw_picture_pdf(page_, images_.glyph_image(picture.png), placement, m_, v);
}

}  // namespace renderer_pdf
