#pragma once
// The one-layer drawings of a layered SVG drawing (load_svg_layer): each
// shows one layer with everything that is no layer, and hides every other
// layer. They share one parse of the document, made for the first of them:
// a layer draws the document's top-level elements but the other layers, by
// their ids (svg_layer_document), so that showing every layer of a drawing
// costs about what the whole drawing does. Where drawing elements apart
// could show otherwise, each layer is parsed from a rewrite of its own that
// hides the others (svg_showing_only_layer).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/shared_str.hpp"
#include "renderer_core/image/svg_drawing.hpp"
#include "renderer_core/image/svg_layers.hpp"

namespace renderer_core {

class FontResources;

class SvgLayerViews {
 public:
  using Source = std::shared_ptr<const std::vector<std::uint8_t>>;

  // For the drawing parsed from `source`, whose layer labels are `labels`.
  SvgLayerViews(std::shared_ptr<const SvgDrawing> drawing, Source source,
                std::shared_ptr<const std::vector<common::SharedStr>> labels);

  struct Layer {
    std::shared_ptr<const SvgDrawing> tree;
    // What the document of `tree` was parsed from.
    Source source;
    // Whether `tree` shares the parse of the whole drawing or of its other
    // layers (so holds little memory of its own).
    bool shared = false;
  };

  // The drawing that shows `layer` (the whole drawing when no other layer
  // is to be hidden); none when a rewrite of its own does not parse. A parse
  // made here uses the SVG font database of `fonts` as it is now. Safe from
  // any thread; the first call prepares the shared parse.
  [[nodiscard]] std::optional<Layer> layer(std::string_view layer, FontResources& fonts) const;

 private:
  void prepare(FontResources& fonts) const;

  std::shared_ptr<const SvgDrawing> drawing_;
  Source source_;
  std::shared_ptr<const std::vector<common::SharedStr>> labels_;

  mutable std::once_flag prepared_;
  // The elements to draw by id; none when each layer is a parse of its own.
  mutable std::optional<SvgLayerDocument> elements_;
  // The parse that every layer shares, and its source.
  mutable std::shared_ptr<const SvgDrawing> document_;
  mutable Source document_source_;
};

}  // namespace renderer_core
