#pragma once
// The PDF back end's `TextSurface`: glyph outlines painted on the page as
// paths under the text node's transform, with the page's paint rules
// (pdf_paint.hpp): 8-bit colours, the alpha as an opacity, non-zero fills,
// strokes with miter limit 10.

#include "renderer_core/draw/text_draw.hpp"
#include "renderer_core/scene/transform.hpp"
#include "renderer_pdf/pdf_paint.hpp"

namespace renderer_pdf {

class PdfTextSurface {
 public:
  // `m` maps text coordinates (the node's position applied) to the page.
  PdfTextSurface(const PdfPage& page, const Transform& m) : page_(page), m_(m) {}

  void fill_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float opacity);
  void stroke_glyph(const renderer_core::GlyphPath& path, const renderer_core::Color& color, float width,
                    float opacity);

 private:
  const PdfPage& page_;
  Transform m_;
  ShapePath shape_;  // reused for every glyph
};

static_assert(renderer_core::TextSurface<PdfTextSurface>);

}  // namespace renderer_pdf
