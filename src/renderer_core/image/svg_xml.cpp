/*
 * Helpers shared by the SVG rewriting code: they detect gzip by its two magic bytes, strip
 * namespace prefixes from names, decode XML entity and character references, and write a pugixml
 * document back as raw UTF-8 bytes. save_raw runs QuoteFixer over every attribute first, because
 * the output is written unescaped. It then sets any declared encoding to UTF-8 to match the bytes
 * written.
 */
#include "renderer_core/image/svg_xml.hpp"

#include <cstring>

#include "common/utf8.hpp"

namespace renderer_core {

namespace {

// Appends each chunk that pugixml writes to the vector out points at. out must be set before
// saving.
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

bool is_gzip(std::span<const std::uint8_t> b) {
  return b.size() >= 2 && b[0] == 0x1f && b[1] == 0x8b;
}

std::string_view local_name(const char* name) {
  std::string_view n(name);
  // The last colon counts, so "a:b:c" yields "c". A name without a colon is returned whole.
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out.push_back(raw[i++]);
      continue;
    }
    // An '&' with no later ';' is copied literally, and scanning resumes at the next character.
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
      // At most eight digits keep cp within 32 bits before the range check. For example,
      // &#x110000; fails cp <= 0x10ffff.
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
    // A malformed or unknown reference keeps its '&', and the rest of it is then copied as plain
    // text.
    if (!ok) {
      out.push_back(raw[i++]);
      continue;
    }
    common::append_utf8(out, cp);
    i = semi + 1;
  }
  return out;
}

std::vector<std::uint8_t> save_raw(pugi::xml_document& doc, std::size_t size_hint) {
  QuoteFixer fixer;
  doc.traverse(fixer);
  // The output is UTF-8 whatever the source was.
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_declaration && n.attribute("encoding"))
      n.attribute("encoding").set_value("UTF-8");
  }
  std::vector<std::uint8_t> out;
  out.reserve(size_hint);
  VectorWriter writer;
  writer.out = &out;
  doc.save(writer, "", pugi::format_raw | pugi::format_no_escapes, pugi::encoding_utf8);
  return out;
}

}  // namespace renderer_core
