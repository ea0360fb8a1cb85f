#pragma once
// The PDF back end's `TextSurface`: glyph outlines painted on the page as
// paths under the text node's transform, with the page's paint rules
// (pdf_paint.hpp): 8-bit colours, the alpha as an opacity, non-zero fills,
// strokes with miter limit 10. Colour glyphs are images.

#include "renderer_core/draw/text_draw.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_pdf/image_draw.hpp"
#include "renderer_pdf/pdf_paint.hpp"

namespace renderer_pdf {

class PdfTextSurface {
 public:
  // `m` maps text coordinates (the node's position applied) to the page;
  // colour glyphs' pictures go into the document's `images`, each once.
  PdfTextSurface(PdfImageCache& images, const PdfPage& page, const Transform& m)
      : images_(images), page_(page), m_(m) {}

  void fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float opacity);
  void stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float width,
                    float opacity);
  // A colour glyph's picture as an image of the page, at the paint alpha
  // of the fill colour.
  void draw_glyph_picture(const renderer_core::GlyphPicture& picture, float dy,
                          const renderer_core::Color& fill, float opacity);

 private:
  PdfImageCache& images_;
  const PdfPage& page_;
  Transform m_;
  ShapePath shape_;  // reused for every glyph
};

static_assert(renderer_core::TextSurface<PdfTextSurface>);

}  // namespace renderer_pdf
