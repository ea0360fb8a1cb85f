/*
 * Splits a CSS font-family list in one left-to-right pass. Commas and whitespace between entries
 * are skipped. A quoted name runs to its matching quote, with backslash escapes. Bare words up to
 * the next comma are joined by single spaces. A single bare word naming a generic family becomes a
 * generic entry.
 */
#include "renderer_core/text/font_stack.hpp"

namespace renderer_core {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::vector<FontStackEntry> parse_font_family_list(std::string_view text) {
  std::vector<FontStackEntry> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && (is_space(text[i]) || text[i] == ',')) ++i;
    if (i >= n) break;
    if (text[i] == '"' || text[i] == '\'') {
      char q = text[i++];
      std::string name;
      while (i < n && text[i] != q) {
        // A backslash takes the next character literally, so "a\"b" gives a"b. A backslash as the
        // very last character is kept as itself.
        if (text[i] == '\\' && i + 1 < n) ++i;
        name.push_back(text[i++]);
      }
      if (i < n) ++i;  // closing quote
      while (i < n && text[i] != ',') ++i;
      if (!name.empty()) out.push_back({std::move(name), std::nullopt});
      continue;
    }
    // Bare identifiers up to the next comma, joined by single spaces.
    std::string name;
    std::size_t words = 0;
    while (i < n && text[i] != ',') {
      while (i < n && is_space(text[i])) ++i;
      std::size_t start = i;
      while (i < n && text[i] != ',' && !is_space(text[i])) ++i;
      if (i > start) {
        if (!name.empty()) name.push_back(' ');
        name.append(text.substr(start, i - start));
        ++words;
      }
    }
    if (name.empty()) continue;
    std::optional<GenericFamily> generic;
    // Only a lone bare word is tried as a generic, after ASCII lowercasing: SERIF becomes the
    // serif generic, while "serif" quoted or serif two stay family names.
    if (words == 1) generic = parse_generic_family(ascii_lower(name));
    if (generic)
      out.push_back({std::string(), generic});
    else
      out.push_back({std::move(name), std::nullopt});
  }
  return out;
}

}  // namespace renderer_core
