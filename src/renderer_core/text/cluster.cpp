/*
 * Classifies code points with ICU properties so text can be cut into clusters, checked for emoji
 * presentation, reduced to the characters a font must cover, and composed to NFC. cluster_end
 * walks forward from a start and stops at the first character that neither attaches to the one
 * before nor continues an emoji sequence. The other functions then take one such cluster as a
 * span. No state is kept between calls.
 */
#include "renderer_core/text/cluster.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace renderer_core {

bool attaches_to_previous(char32_t c) {
  // ASCII is answered without ICU: only C0 controls and DEL attach.
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
  // Marks (any M category) and Cc controls attach, so U+0301 after 'e' stays in the e's cluster.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_M_MASK | U_GC_CC_MASK)) != 0;
}

namespace {

// Emoji_Modifier and Regional_Indicator are these ranges.
bool is_modifier(char32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool is_regional_indicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool is_pictographic(char32_t c) {
  return c >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

}  // namespace

std::size_t cluster_end(std::span<const char32_t> cps, std::size_t begin, std::size_t end) {
  // A cluster that starts with a regional indicator may take exactly one more. U+1F1E9 U+1F1EA is
  // one flag, and a third indicator starts a new cluster.
  std::size_t regional = is_regional_indicator(cps[begin]) ? 1 : 0;
  std::size_t j = begin + 1;
  for (; j < end; ++j) {
    const char32_t c = cps[j];
    if (attaches_to_previous(c) || is_modifier(c)) continue;
    // A pictograph continues the cluster only right after a zero-width joiner, and only when the
    // cluster itself starts with a pictograph.
    if (cps[j - 1] == 0x200D && is_pictographic(c) && is_pictographic(cps[begin])) continue;
    if (regional == 1 && is_regional_indicator(c)) {
      regional = 2;
      continue;
    }
    break;
  }
  return j;
}

bool asks_emoji_presentation(std::span<const char32_t> cps) {
  if (cps.empty()) return false;
  const char32_t first = cps.front();
  bool joined = false, tagged = false, modified = false, keycap = false, selector = false;
  for (std::size_t i = 1; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    // A text presentation selector anywhere after the first character overrides every other sign.
    if (c == 0xFE0E) return false;
    selector |= c == 0xFE0F;
    keycap |= c == 0x20E3;
    modified |= is_modifier(c);
    tagged |= c >= 0xE0020 && c <= 0xE007F;
    joined |= cps[i - 1] == 0x200D && is_pictographic(c);
  }
  if (selector) return true;
  if (first >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI_PRESENTATION))
    return true;
  // A keycap mark only asks for emoji form on a digit, '#' or '*'.
  if (keycap) return (first >= '0' && first <= '9') || first == '#' || first == '*';
  if (modified) return u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_EMOJI_MODIFIER_BASE);
  // Both of the first two characters must be regional indicators for a flag.
  if (cps.size() >= 2 && is_regional_indicator(first) && is_regional_indicator(cps[1])) return true;
  return (joined || tagged) && is_pictographic(first);
}

bool is_ignorable(char32_t c) {
  return c >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool needs_glyph(char32_t c) {
  if (c < 0x80) return !(c < 0x20 || c == 0x7F);
  if (is_ignorable(c)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_CC_MASK) == 0;
}

std::size_t append_glyph_chars(std::span<const char32_t> cps, std::vector<char32_t>& out) {
  const std::size_t before = out.size();
  for (char32_t c : cps) {
    if (needs_glyph(c)) out.push_back(c);
  }
  return out.size() - before;
}

bool compose_cluster(std::span<const char32_t> cps, std::vector<char32_t>& out) {
  if (cps.size() < 2) return false;
  // Most clusters are composed already (a letter and a sign that composes
  // with nothing): then there is nothing to look up.
  if (std::all_of(cps.begin(), cps.end(), [](char32_t c) {
        // Skips normalisation when every code point is below U+0300 or has NFC quick check YES.
        return c < 0x300 ||
               u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
      })) {
    return false;
  }
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) return false;
  std::vector<UChar> src, dst;
  src.reserve(cps.size() * 2);
  for (char32_t c : cps) {
    // Values past U+10FFFF and surrogates have no UTF-16 form, so the cluster is reported as not
    // composed.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      src.push_back(U16_LEAD(c));
      src.push_back(U16_TRAIL(c));
    } else {
      src.push_back(static_cast<UChar>(c));
    }
  }
  dst.resize(src.size() * 3 + 8);  // the most that normalisation grows a text by
  const int32_t len = unorm2_normalize(nfc, src.data(), static_cast<int32_t>(src.size()), dst.data(),
                                       static_cast<int32_t>(dst.size()), &err);
  // Any ICU failure, a buffer too small included, leaves `out` untouched and returns false.
  if (U_FAILURE(err) || len < 0) return false;
  std::vector<char32_t> composed;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(dst.data(), i, len, c);
    composed.push_back(static_cast<char32_t>(c));
  }
  // An unchanged composition appends nothing, so callers only get a composed form that differs: e
  // followed by U+0301 gives the single é.
  if (std::equal(composed.begin(), composed.end(), cps.begin(), cps.end())) return false;
  out.insert(out.end(), composed.begin(), composed.end());
  return true;
}

}  // namespace renderer_core
