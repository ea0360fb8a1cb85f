/*
 * Serves one-layer drawings of a layered SVG. A layer that hides nothing reuses the whole drawing.
 * Otherwise the first call prepares, once across threads, a shared document whose top-level
 * elements are drawn by id, and each layer draws its chosen ids from it. When that fails, each
 * layer parses a rewrite of its own.
 */
#include "renderer_core/image/svg_layer_views.hpp"

#include <algorithm>

#include "renderer_core/font_resources.hpp"

namespace renderer_core {

SvgLayerViews::SvgLayerViews(std::shared_ptr<const SvgDrawing> drawing, Source source,
                             std::shared_ptr<const std::vector<common::SharedStr>> labels)
    : drawing_(std::move(drawing)), source_(std::move(source)), labels_(std::move(labels)) {}

void SvgLayerViews::prepare(FontResources& fonts) const {
  std::call_once(prepared_, [this, &fonts] {
    std::optional<SvgLayerDocument> document = svg_layer_document(*source_);
    if (!document) return;
    // An empty xml means every top-level element already had an id, so the existing parse serves
    // as the shared document.
    if (document->xml.empty()) {
      document_ = drawing_;
      document_source_ = source_;
    } else {
      auto xml = std::make_shared<const std::vector<std::uint8_t>>(std::move(document->xml));
      auto parsed = SvgDrawing::parse(drawing_->library(), *xml, fonts.svg_config());
      // Ids alone do not keep a document from parsing; should they, each
      // layer tries a rewrite of its own.
      if (!parsed) return;
      document_ = std::move(*parsed);
      document_source_ = std::move(xml);
    }
    // Set last, so a failed parse leaves it empty and every layer takes its own rewrite instead.
    elements_ = std::move(document);
  });
}

std::optional<SvgLayerViews::Layer> SvgLayerViews::layer(std::string_view layer, FontResources& fonts) const {
  // With labels {"a", "a"} and layer "a", or with no labels at all, nothing is hidden.
  const bool hides_nothing =
      !labels_ || std::all_of(labels_->begin(), labels_->end(),
                              [&](const common::SharedStr& label) { return label.view() == layer; });
  if (hides_nothing) return Layer{drawing_, source_, true};
  prepare(fonts);
  if (elements_) {
    auto ids = std::make_shared<const SvgDrawing::ElementIds>(svg_layer_elements(*elements_, layer));
    return Layer{SvgDrawing::showing_elements(*document_, std::move(ids)), document_source_, true};
  }
  auto rewritten = std::make_shared<const std::vector<std::uint8_t>>(svg_showing_only_layer(*source_, layer));
  auto parsed = SvgDrawing::parse(drawing_->library(), *rewritten, fonts.svg_config());
  if (!parsed) return std::nullopt;
  return Layer{std::move(*parsed), std::move(rewritten), false};
}

}  // namespace renderer_core
