#include "renderer_core/text/fallback_order.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "renderer_core/text/font_stack.hpp"

namespace renderer_core {

namespace {

// Family names as fontconfig compares them: letter case and blanks do not
// matter.
std::string family_key(std::string_view name) {
  std::string key = fold_family_name(name);
  std::erase(key, ' ');
  return key;
}

// The letters of the language a script is most likely written in (ICU's
// likely subtags: Thai for Thai, Hindi for Devanagari, Chinese for Han), as
// fontconfig's orthographies list them, of that script: the same alphabet
// fontconfig asks of a font that it says supports the language.
struct Alphabet {
  std::vector<char32_t> chars;  // ascending
  FcCharSet* set = nullptr;
  Alphabet() : set(FcCharSetCreate()) {}
  Alphabet(const Alphabet&) = delete;
  Alphabet& operator=(const Alphabet&) = delete;
  ~Alphabet() { FcCharSetDestroy(set); }
};

const FcCharSet* orthography(UScriptCode script) {
  const char* name = uscript_getShortName(script);
  if (!name) return nullptr;
  const std::string tag = std::string("und_") + name;
  char likely[ULOC_FULLNAME_CAPACITY] = {};
  char language[ULOC_LANG_CAPACITY] = {};
  char region[ULOC_COUNTRY_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  uloc_addLikelySubtags(tag.c_str(), likely, sizeof likely, &err);
  uloc_getLanguage(likely, language, sizeof language, &err);
  uloc_getCountry(likely, region, sizeof region, &err);
  if (U_FAILURE(err) || !*language) return nullptr;
  // Fontconfig names some orthographies with their region ("zh-cn").
  std::string with_region = std::string(language) + '-' + region;
  std::transform(with_region.begin(), with_region.end(), with_region.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (*region) {
    if (const FcCharSet* cs = FcLangGetCharSet(reinterpret_cast<const FcChar8*>(with_region.c_str()))) {
      return cs;
    }
  }
  return FcLangGetCharSet(reinterpret_cast<const FcChar8*>(language));
}

// Null for a script without one (common, inherited, or a script whose
// likely language fontconfig lists no letters of it for).
const Alphabet* script_alphabet(UScriptCode script) {
  if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script < 0) return nullptr;
  static std::mutex mutex;
  static auto* by_script = new std::unordered_map<int, std::unique_ptr<Alphabet>>();  // kept for the process
  std::lock_guard lock(mutex);
  auto [it, inserted] = by_script->try_emplace(script);
  if (!inserted) return it->second.get();
  const FcCharSet* orth = orthography(script);
  if (!orth) return nullptr;
  auto alphabet = std::make_unique<Alphabet>();
  for (char32_t c : charset_chars(orth)) {
    if (!uscript_hasScript(static_cast<UChar32>(c), script)) continue;
    alphabet->chars.push_back(c);
    FcCharSetAddChar(alphabet->set, c);
  }
  if (!alphabet->chars.empty()) it->second = std::move(alphabet);
  return it->second.get();
}

// What the request prefers, worked out once for all fonts.
struct Preference {
  std::unordered_map<std::string, std::uint32_t> named, preferred;  // family key -> place
  FamilyDesign design = FamilyDesign::Plain;
  const Alphabet* alphabet = nullptr;
  float weight = 400;
  FontStyle style = FontStyle::Normal;
};

Preference preference_for(FontCollection& fonts, const FallbackRequest& request) {
  Preference p;
  p.weight = request.weight;
  p.style = request.style;
  p.alphabet = script_alphabet(static_cast<UScriptCode>(request.script));
  std::vector<std::string> asked;  // the names fontconfig is given
  auto add_named = [&](std::string_view name) {
    p.named.try_emplace(family_key(name), static_cast<std::uint32_t>(p.named.size()));
  };
  auto add_generic = [&](GenericFamily g) {
    for (const auto& family : fonts.generic_families(g)) add_named(family->name);
    asked.emplace_back(generic_family_name(g));
  };
  for (const auto& entry : parse_font_family_list(request.family_list)) {
    if (entry.generic) {
      add_generic(*entry.generic);
    } else {
      add_named(entry.name);
      asked.push_back(entry.name);
    }
  }
  if (asked.empty()) add_generic(GenericFamily::SansSerif);  // as the stack falls back to

  FcConfig* config = fonts.fc_config();
  if (!config) return p;
  FcPattern* pattern = FcPatternCreate();
  for (const auto& name : asked) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  }
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  bool design_known = false;
  FcChar8* value = nullptr;
  for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &value) == FcResultMatch; ++n) {
    const std::string key = family_key(reinterpret_cast<const char*>(value));
    if (!design_known && (key == "sans-serif" || key == "serif" || key == "monospace")) {
      p.design = key == "serif"       ? FamilyDesign::Serif
                 : key == "monospace" ? FamilyDesign::Monospace
                                      : FamilyDesign::Plain;
      design_known = true;
    }
    if (!p.named.count(key)) {
      p.preferred.try_emplace(key, static_cast<std::uint32_t>(p.preferred.size()));
    }
  }
  FcPatternDestroy(pattern);
  return p;
}

// Lower ranks first; the members in the order of the list in the header.
struct Rank {
  std::uint32_t named, language, preferred, design, slant;
  float weight, width;
  friend bool operator<(const Rank& a, const Rank& b) {
    return std::tie(a.named, a.language, a.preferred, a.design, a.slant, a.weight, a.width) <
           std::tie(b.named, b.language, b.preferred, b.design, b.slant, b.weight, b.width);
  }
};

constexpr std::uint32_t kUnlisted = UINT32_MAX;

class Ranker {
 public:
  explicit Ranker(const Preference& p) : p_(p) {}

  Rank rank(const FallbackFont& font) {
    const std::string name = font.family ? font.family->name : std::string();
    const std::string key = family_key(name);
    Rank r{};
    r.named = place(p_.named, key);
    r.language = supports_language(font) ? 0 : 1;
    r.preferred = place(p_.preferred, key);
    const FamilyDesign design = family_design(name);
    r.design = design == FamilyDesign::Looped || design == FamilyDesign::Display ? 2
               : design == p_.design                                             ? 0
                                                                                 : 1;
    const FontFace::Attributes& a = font.face->attributes();
    r.slant = slant_rank(a.style);
    r.weight = std::abs(a.weight - p_.weight);
    r.width = std::abs(a.stretch - 100);
    return r;
  }

 private:
  static std::uint32_t place(const std::unordered_map<std::string, std::uint32_t>& places,
                             const std::string& key) {
    auto it = places.find(key);
    return it == places.end() ? kUnlisted : it->second;
  }

  // As a family's faces are matched: italic before oblique before normal
  // for italic text, and so on.
  std::uint32_t slant_rank(FontStyle s) const {
    if (s == p_.style) return 0;
    if (p_.style == FontStyle::Normal) return s == FontStyle::Oblique ? 1 : 2;
    if (p_.style == FontStyle::Italic) return s == FontStyle::Oblique ? 1 : 2;
    return s == FontStyle::Italic ? 1 : 2;
  }

  bool supports_language(const FallbackFont& font) {
    if (!p_.alphabet) return true;  // no language asked: all alike
    if (font.charset) return FcCharSetIsSubset(p_.alphabet->set, font.charset) == FcTrue;
    if (!font.ranges) return false;
    // Faces of one collection may share their character map.
    auto [it, inserted] = by_ranges_.try_emplace(font.ranges.get(), false);
    if (inserted) {
      it->second = std::all_of(p_.alphabet->chars.begin(), p_.alphabet->chars.end(),
                               [&](char32_t c) { return ranges_have(*font.ranges, c); });
    }
    return it->second;
  }

  const Preference& p_;
  std::unordered_map<const CharRanges*, bool> by_ranges_;
};

bool is_word_char(char c) {
  return c != ' ' && c != '-' && c != '_';
}

}  // namespace

std::vector<char32_t> charset_chars(const FcCharSet* cs) {
  std::vector<char32_t> out;
  FcChar32 map[FC_CHARSET_MAP_SIZE];
  FcChar32 next = 0;
  for (FcChar32 base = FcCharSetFirstPage(cs, map, &next); base != FC_CHARSET_DONE;
       base = FcCharSetNextPage(cs, map, &next)) {
    for (unsigned word = 0; word < FC_CHARSET_MAP_SIZE; ++word) {
      for (unsigned bit = 0; bit < 32; ++bit) {
        if (map[word] & (1u << bit)) out.push_back(static_cast<char32_t>(base + word * 32 + bit));
      }
    }
  }
  return out;
}

FamilyDesign family_design(std::string_view family_name) {
  bool serif = false, sans = false, mono = false;
  for (std::size_t i = 0; i < family_name.size();) {
    while (i < family_name.size() && !is_word_char(family_name[i])) ++i;
    std::size_t end = i;
    while (end < family_name.size() && is_word_char(family_name[end])) ++end;
    std::string word(family_name.substr(i, end - i));
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (word == "looped") return FamilyDesign::Looped;
    if (word == "display") return FamilyDesign::Display;
    serif |= word == "serif";
    sans |= word == "sans";
    mono |= word == "mono" || word == "monospace" || word == "monospaced";
    i = end;
  }
  if (mono) return FamilyDesign::Monospace;
  return serif && !sans ? FamilyDesign::Serif : FamilyDesign::Plain;
}

std::vector<const FallbackFont*> rank_fallback_fonts(FontCollection& fonts, const FallbackRequest& request,
                                                     std::span<const FallbackFont> installed,
                                                     std::span<const FallbackFont> registered) {
  const Preference preference = preference_for(fonts, request);
  Ranker ranker(preference);
  std::vector<std::pair<Rank, const FallbackFont*>> ranked;
  ranked.reserve(installed.size() + registered.size());
  for (const FallbackFont& f : installed) ranked.emplace_back(ranker.rank(f), &f);
  for (const FallbackFont& f : registered) ranked.emplace_back(ranker.rank(f), &f);
  // Stable: fonts ranked alike keep the order they came in.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const FallbackFont*> out;
  out.reserve(ranked.size());
  for (const auto& [rank, font] : ranked) out.push_back(font);
  return out;
}

}  // namespace renderer_core
