#pragma once
// Layers of an SVG drawing are its labelled top-level groups: direct
// children of the root element named g (any namespace prefix) with a label
// attribute (any prefix, so Inkscape's inkscape:label counts). A drawing that
// shows one layer only is made by rewriting the XML and parsing it again.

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

}  // namespace renderer_core
