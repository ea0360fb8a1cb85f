#include "renderer_core/image/svg_layers.hpp"

#include <cstring>
#include <pugixml.hpp>

#include "common/utf8.hpp"

namespace renderer_core {

namespace {

std::string_view local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool is_gzip(std::span<const std::uint8_t> b) {
  return b.size() >= 2 && b[0] == 0x1f && b[1] == 0x8b;
}

pugi::xml_attribute label_attribute(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element || local_name(node.name()) != "g") return {};
  for (pugi::xml_attribute a : node.attributes()) {
    if (local_name(a.name()) == "label") return a;
  }
  return {};
}

// Decodes the five predefined entities and character references, the way a
// reader with escape processing sees an attribute value that was kept raw.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out.push_back(raw[i++]);
      continue;
    }
    const auto semi = raw.find(';', i);
    if (semi == std::string_view::npos) {
      out.push_back(raw[i++]);
      continue;
    }
    const std::string_view ent = raw.substr(i + 1, semi - i - 1);
    std::uint32_t cp = 0;
    bool ok = true;
    if (ent == "lt")
      cp = '<';
    else if (ent == "gt")
      cp = '>';
    else if (ent == "amp")
      cp = '&';
    else if (ent == "quot")
      cp = '"';
    else if (ent == "apos")
      cp = '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      const bool hex = ent[1] == 'x';
      const std::string_view digits = ent.substr(hex ? 2 : 1);
      ok = !digits.empty() && digits.size() <= 8;
      for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9')
          v = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          v = c - 'A' + 10;
        if (v < 0)
          ok = false;
        else
          cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      ok = ok && cp <= 0x10ffff;
    } else {
      ok = false;
    }
    if (!ok) {
      out.push_back(raw[i++]);
      continue;
    }
    common::append_utf8(out, cp);
    i = semi + 1;
  }
  return out;
}

// Escapes are left unprocessed so that they are written back as they were
// (custom entities of the DOCTYPE included); whitespace-only text is kept
// since it is significant inside SVG text.
constexpr unsigned kRawParse = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_escapes &
                               ~pugi::parse_eol & ~pugi::parse_wconv_attribute;

struct VectorWriter : pugi::xml_writer {
  std::vector<std::uint8_t>* out;
  void write(const void* data, std::size_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
  }
};

// Saving without escaping writes values as they stand, in double quotes: a
// literal '"' (legal in a single-quoted source attribute) must become a
// reference or the output would not parse.
struct QuoteFixer : pugi::xml_tree_walker {
  bool for_each(pugi::xml_node& node) override {
    for (pugi::xml_attribute a : node.attributes()) {
      const char* v = a.value();
      if (!std::strchr(v, '"')) continue;
      std::string fixed;
      for (const char* p = v; *p; ++p) {
        if (*p == '"')
          fixed += "&quot;";
        else
          fixed.push_back(*p);
      }
      a.set_value(fixed.c_str());
    }
    return true;
  }
};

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
  QuoteFixer fixer;
  doc.traverse(fixer);
  // The output is UTF-8 whatever the source was.
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_declaration && n.attribute("encoding"))
      n.attribute("encoding").set_value("UTF-8");
  }
  std::vector<std::uint8_t> out;
  out.reserve(svg.size() + 64);
  VectorWriter writer;
  writer.out = &out;
  doc.save(writer, "", pugi::format_raw | pugi::format_no_escapes, pugi::encoding_utf8);
  return out;
}

}  // namespace renderer_core
