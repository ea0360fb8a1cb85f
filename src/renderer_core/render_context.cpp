#include "renderer_core/render_context.hpp"

#include "renderer_core/highlight/highlight_memo.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/text/glyph_cache.hpp"
#include "renderer_core/text/glyph_pictures.hpp"
#include "renderer_core/text/glyph_shapes.hpp"
#include "renderer_core/text/layout_flights.hpp"

namespace renderer_core {

struct RenderContext::Parts {
  explicit Parts(const RenderOptions& options)
      : budgets(options.budgets),
        layouts(budgets),
        glyph_pictures(budgets.glyph_picture_bytes),
        images(budgets.image_bytes) {}

  const RenderBudgets budgets;
  GlyphShapes glyph_shapes;
  GlyphCache layouts;
  LayoutFlights layout_flights;
  GlyphPictureCache glyph_pictures;
  ImageCache images;
  HighlightMemo highlights;
};

RenderContext::RenderContext(RenderOptions options) : parts_(std::make_unique<Parts>(options)) {}

RenderContext::~RenderContext() = default;

GlyphCache& RenderContext::layouts() {
  return parts_->layouts;
}

LayoutFlights& RenderContext::layout_flights() {
  return parts_->layout_flights;
}

GlyphShapes& RenderContext::glyph_shapes() {
  return parts_->glyph_shapes;
}

GlyphPictureCache& RenderContext::glyph_pictures() {
  return parts_->glyph_pictures;
}

ImageCache& RenderContext::images() {
  return parts_->images;
}

HighlightMemo& RenderContext::highlights() {
  return parts_->highlights;
}

const RenderBudgets& RenderContext::budgets() const {
  return parts_->budgets;
}

void RenderContext::begin_job() {
  parts_->images.clear();
}

void RenderContext::end_frame() {
  parts_->layouts.trim();
}

void RenderContext::end_job() {
  prune_glyph_cache(parts_->layouts);
}

}  // namespace renderer_core
