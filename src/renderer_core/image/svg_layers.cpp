#include "renderer_core/image/svg_layers.hpp"

#include <cstring>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>

#include "renderer_core/image/svg_xml.hpp"

namespace renderer_core {

namespace {

pugi::xml_attribute label_attribute(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element || local_name(node.name()) != "g") return {};
  for (pugi::xml_attribute a : node.attributes()) {
    if (local_name(a.name()) == "label") return a;
  }
  return {};
}

// Top-level elements that draw nothing where they stand.
bool draws_nothing(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "defs",   "style",  "title",          "desc",           "metadata", "script",   "namedview", "symbol",
      "marker", "filter", "linearGradient", "radialGradient", "pattern",  "clipPath", "mask"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// The properties whose value makes librsvg draw an element through a group
// of its own, which then differs between all the root's content at once and
// each top-level element apart.
bool group_effect(std::string_view property) {
  return property == "opacity" || property == "filter" || property == "mask" || property == "clip-path" ||
         property == "mix-blend-mode" || property == "isolation";
}

bool css_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether CSS text may declare a group effect: one of those property names
// as a whole word followed by a colon. Selectors are not read, so a sheet
// that gives one to any element counts.
bool css_may_set_group_effect(std::string_view css) {
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (!css_name_char(css[i]) || (i > 0 && css_name_char(css[i - 1]))) continue;
    std::size_t end = i;
    while (end < css.size() && css_name_char(css[end])) ++end;
    const std::string_view name = css.substr(i, end - i);
    std::size_t colon = end;
    while (colon < css.size() && (css[colon] == ' ' || css[colon] == '\t' || css[colon] == '\n' ||
                                  css[colon] == '\r' || css[colon] == '\f')) {
      ++colon;
    }
    if (colon < css.size() && css[colon] == ':' && group_effect(name)) return true;
    i = end - 1;
  }
  return false;
}

// The text of a style element (its character data and CDATA sections).
std::string element_text(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return text;
}

// What a walk over the whole document finds: the ids (how often each
// occurs) and whether a style sheet rules out drawing elements apart.
struct DocumentScan : pugi::xml_tree_walker {
  std::unordered_map<std::string, int> ids;
  bool style_group_effect = false;
  bool style_selects_ids = false;

  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_pi && std::string_view(node.name()) == "xml-stylesheet") {
      style_group_effect = true;  // a sheet of unknown content
      return true;
    }
    if (node.type() != pugi::node_element) return true;
    if (pugi::xml_attribute id = node.attribute("id")) ++ids[unescape(id.value())];
    if (local_name(node.name()) == "style") {
      const std::string css = unescape(element_text(node));
      if (css_may_set_group_effect(css)) style_group_effect = true;
      if (css.find("[id") != std::string::npos) style_selects_ids = true;
    }
    return true;
  }
};

// Whether the root element itself has a group effect.
bool root_group_effect(const pugi::xml_node& root) {
  for (pugi::xml_attribute a : root.attributes()) {
    const std::string_view name(a.name());
    if (group_effect(name)) return true;
    if (name == "style" && css_may_set_group_effect(unescape(a.value()))) return true;
  }
  return false;
}
}  // namespace

std::optional<std::string> layer_label(const pugi::xml_node& node) {
  const pugi::xml_attribute a = label_attribute(node);
  if (!a) return std::nullopt;
  return std::string(a.value());
}

std::vector<common::SharedStr> svg_layer_labels(std::span<const std::uint8_t> svg) {
  std::vector<common::SharedStr> labels;
  if (is_gzip(svg)) return labels;
  pugi::xml_document doc;
  if (!doc.load_buffer(svg.data(), svg.size(), pugi::parse_default)) return labels;
  for (pugi::xml_node child : doc.document_element().children()) {
    if (auto label = layer_label(child)) labels.emplace_back(*label);
  }
  return labels;
}

std::vector<std::uint8_t> svg_showing_only_layer(std::span<const std::uint8_t> svg, std::string_view layer) {
  pugi::xml_document doc;
  if (is_gzip(svg) || !doc.load_buffer(svg.data(), svg.size(), kRawParse)) {
    return std::vector<std::uint8_t>(svg.begin(), svg.end());
  }
  for (pugi::xml_node child : doc.document_element().children()) {
    const pugi::xml_attribute label = label_attribute(child);
    if (!label || unescape(label.value()) == layer) continue;
    pugi::xml_attribute style = child.attribute("style");
    if (!style) style = child.append_attribute("style");
    const std::string hidden = std::string(style.value()) + ";display:none";
    style.set_value(hidden.c_str());
  }
  return save_raw(doc, svg.size() + 64);
}

std::optional<SvgLayerDocument> svg_layer_document(std::span<const std::uint8_t> svg) {
  pugi::xml_document doc;
  if (is_gzip(svg) || !doc.load_buffer(svg.data(), svg.size(), kRawParse)) return std::nullopt;
  pugi::xml_node root = doc.document_element();
  if (root_group_effect(root)) return std::nullopt;
  DocumentScan scan;
  doc.traverse(scan);
  if (scan.style_group_effect) return std::nullopt;

  SvgLayerDocument out;
  std::vector<pugi::xml_node> unnamed;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element || draws_nothing(local_name(child.name()))) continue;
    SvgLayerDocument::Element element;
    if (const pugi::xml_attribute label = label_attribute(child)) element.label = unescape(label.value());
    if (const pugi::xml_attribute id = child.attribute("id")) {
      element.id = unescape(id.value());
      // librsvg finds the first element of an id, by a reference that
      // cannot hold a second '#'.
      if (element.id.empty() || element.id.find('#') != std::string::npos || scan.ids[element.id] != 1) {
        return std::nullopt;
      }
    } else {
      unnamed.push_back(child);
    }
    out.elements.push_back(std::move(element));
  }
  if (unnamed.empty()) return out;
  if (scan.style_selects_ids) return std::nullopt;

  // New ids, none of them any element's already.
  std::size_t next = 0, e = 0;
  for (pugi::xml_node child : unnamed) {
    std::string id;
    do {
      id = "quillmote-layer-element-" + std::to_string(next++);
    } while (scan.ids.count(id) != 0);
    child.append_attribute("id").set_value(id.c_str());
    while (!out.elements[e].id.empty()) ++e;
    out.elements[e].id = std::move(id);
  }
  out.xml = save_raw(doc, svg.size() + unnamed.size() * 40);
  return out;
}

std::vector<std::string> svg_layer_elements(const SvgLayerDocument& document, std::string_view layer) {
  std::vector<std::string> ids;
  for (const SvgLayerDocument::Element& e : document.elements) {
    if (!e.label || *e.label == layer) ids.push_back(e.id);
  }
  return ids;
}

}  // namespace renderer_core
