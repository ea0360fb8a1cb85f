#pragma once
// A CSS font-family list: comma-separated family names, quoted or bare; bare
// generic names (ASCII case-insensitive) stand for the generic family.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "renderer_core/text/font_collection.hpp"

namespace renderer_core {

struct FontStackEntry {
  std::string name;                      // the family name (empty for a generic)
  std::optional<GenericFamily> generic;  // set for an unquoted generic name
  friend bool operator==(const FontStackEntry&, const FontStackEntry&) = default;
};

std::vector<FontStackEntry> parse_font_family_list(std::string_view text);

}  // namespace renderer_core
