#pragma once
// Layers of an SVG drawing are its labelled top-level groups: direct
// children of the root element named g (any namespace prefix) with a label
// attribute (any prefix, so Inkscape's inkscape:label counts). A drawing that
// shows one layer only draws the document's top-level elements but the other
// layers, one by one by their ids (svg_layer_document), so that every layer
// shares one parse; where that could show otherwise, the XML is rewritten to
// hide the other layers and parsed again for each layer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/shared_str.hpp"

namespace pugi {
class xml_node;
}

namespace renderer_core {

// The label of a layer group, or nothing for any other node.
std::optional<std::string> layer_label(const pugi::xml_node& node);

// The labels of the drawing's layers in document order; empty when the
// bytes are no XML (gzip-compressed SVGZ among them).
std::vector<common::SharedStr> svg_layer_labels(std::span<const std::uint8_t> svg);

// The document with every layer whose label differs from `layer` hidden
// (";display:none" appended to its style). Entity and character references,
// the DOCTYPE, comments and whitespace survive the rewrite. Bytes that are
// no XML come back unchanged, so that drawing shows every layer.
std::vector<std::uint8_t> svg_showing_only_layer(std::span<const std::uint8_t> svg, std::string_view layer);

// A layered drawing prepared to show one layer at a time from one parse:
// every top-level element that can draw is reachable by its id.
struct SvgLayerDocument {
  // The document with ids given to those elements that had none; empty when
  // every one had its own (the source serves as it is). Rewritten as
  // svg_showing_only_layer rewrites.
  std::vector<std::uint8_t> xml;
  struct Element {
    std::string id;
    std::optional<std::string> label;  // a layer's label
  };
  // In document order; what cannot draw (definitions, style sheets,
  // metadata, an editor's settings) is left out.
  std::vector<Element> elements;
};

// The document so prepared. None for bytes that are no XML, and where
// drawing the elements one by one could differ from drawing the document
// with every other layer hidden: when the root element has a group effect
// of its own (opacity, a filter, a mask, a clip path, a blend mode,
// isolation; in an attribute, its style or possibly a style sheet of the
// document, which librsvg would apply to each element apart), when a style
// sheet may select by id, or when a top-level element's id is not unique in
// the document or cannot be looked up (empty, or holding '#').
std::optional<SvgLayerDocument> svg_layer_document(std::span<const std::uint8_t> svg);

// The ids of the elements that show `layer`: every one that is no layer and
// every layer labelled `layer`, in document order.
std::vector<std::string> svg_layer_elements(const SvgLayerDocument& document, std::string_view layer);

}  // namespace renderer_core
