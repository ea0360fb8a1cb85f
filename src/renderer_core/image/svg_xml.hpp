#pragma once
// SVG documents read as XML, and written back with only what was changed:
// the raw form in which the rewrites of drawings (one layer shown, links
// dropped) keep the rest of a document as it was (entity and character
// references, the DOCTYPE, comments and whitespace).

#include <cstdint>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace renderer_core {

// gzip-compressed bytes (SVGZ), which no XML reader takes.
bool is_gzip(std::span<const std::uint8_t> bytes);

// A name without its namespace prefix.
std::string_view local_name(const char* name);

// Escapes are left unprocessed so that they are written back as they were
// (custom entities of the DOCTYPE included); whitespace-only text is kept
// since it is significant inside SVG text.
inline constexpr unsigned kRawParse = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_escapes &
                                      ~pugi::parse_eol & ~pugi::parse_wconv_attribute;

// A value read with kRawParse as a reader with escape processing sees it:
// the five predefined entities and character references decoded.
std::string unescape(std::string_view raw);

// Writes a document read with kRawParse back as it was read, but for what
// was changed, in UTF-8.
std::vector<std::uint8_t> save_raw(pugi::xml_document& doc, std::size_t size_hint);

}  // namespace renderer_core
