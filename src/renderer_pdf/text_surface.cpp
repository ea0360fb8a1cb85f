#include "renderer_pdf/text_surface.hpp"

#include <cstring>
#include <string_view>

#include "renderer_core/draw/paint_rules.hpp"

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

void PdfTextSurface::draw_glyph_picture(const renderer_core::GlyphPicture& picture, float dy,
                                        const renderer_core::Color& fill, float opacity) {
  if (!picture.pixels) return;
  // The pixels' address names the picture in the document: the shared
  // pixels stay alive (and the address theirs) as long as the document's
  // image cache holds them.
  char key[2 + sizeof(void*)] = {'\0', 'g'};
  const void* address = picture.pixels.get();
  std::memcpy(key + 2, &address, sizeof address);
  draw_image_pdf(images_, page_, std::string_view(key, sizeof key), *picture.pixels, picture.pixels,
                 Placement{picture.x, picture.y + dy, picture.width, picture.height}, m_,
                 renderer_core::paint_alpha(fill.a, opacity));
}

}  // namespace renderer_pdf
