#pragma once
// The order in which fallback tries fonts for text that no font of its
// stack covers. Installed and registered fonts are ranked alike, as
// fontconfig would rank them for the text's font-family list, style and
// language, by these, each deciding only between fonts the ones before it
// leave equal:
//
//  1. a family the text names (its place in the list);
//  2. support for the language of the text's script (every letter of that
//     language's alphabet, as fontconfig lists it);
//  3. a family fontconfig prefers for the named ones (its place in that
//     list: the sans-serif fonts its rules name for an unknown family);
//  4. the design the list asks for (sans, serif or monospace, from the
//     generic family fontconfig takes it for) before another one, and a
//     looped or display face after both: such faces are made for headings
//     and ornament, and may leave marks unstacked that plain faces place;
//  5. the style: slant, then the weight nearest the asked one, then the
//     width nearest normal;
//  6. last, installed fonts in fontconfig's order for sans-serif, then
//     registered fonts load by load, by file path within one (so the same
//     fonts rank alike on every machine, whatever order a directory lists
//     its files in).
//
// Fontconfig itself would leave 4 to chance (the font's version, the order
// of its cache), and would take the locale's language for 2.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "renderer_core/text/font_collection.hpp"

namespace renderer_core {

// What a text asks fallback for.
struct FallbackRequest {
  std::string_view family_list;  // its CSS font-family list
  float weight = 400;
  FontStyle style = FontStyle::Normal;
  // The text's script (an ICU UScriptCode): fonts for its language are
  // preferred; 0 (common) for none.
  std::int32_t script = 0;
};

// The fonts of `installed`, then of `registered`, in the order fallback
// tries them for `request`. `fonts` resolves the list's families (and
// generic families) as the text's stack does.
std::vector<const FallbackFont*> rank_fallback_fonts(FontCollection& fonts, const FallbackRequest& request,
                                                     std::span<const FallbackFont> installed,
                                                     std::span<const FallbackFont> registered);

// Whether a family's name marks its faces as serif, monospace, looped or
// display ones (by whole words of the name, in any letter case); plain
// otherwise.
enum class FamilyDesign : std::uint8_t { Plain, Serif, Monospace, Looped, Display };
FamilyDesign family_design(std::string_view family_name);

// The characters of a fontconfig character set, ascending.
std::vector<char32_t> charset_chars(const FcCharSet* cs);

}  // namespace renderer_core
