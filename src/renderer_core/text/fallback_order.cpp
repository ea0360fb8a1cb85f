#include "renderer_core/text/fallback_order.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/uloc.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "renderer_core/text/font_patterns.hpp"
#include "renderer_core/text/font_stack.hpp"

namespace renderer_core {

namespace {

// The requests an order is kept for per font generation: a few per text
// style, bounded all the same, as styles are not.
constexpr std::size_t kMaxOrders = 1024;

int fc_slant(FontStyle style) {
  switch (style) {
    case FontStyle::Italic:
      return FC_SLANT_ITALIC;
    case FontStyle::Oblique:
      return FC_SLANT_OBLIQUE;
    case FontStyle::Normal:
      break;
  }
  return FC_SLANT_ROMAN;
}

void add_family(FcPattern* pattern, std::string_view name) {
  const std::string s(name);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(s.c_str()));
}

template <class T>
void append_bits(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string request_key(const FallbackRequest& r) {
  std::string key(r.family_list);
  key.push_back('\0');
  append_bits(key, r.weight);
  append_bits(key, r.style);
  append_bits(key, r.emoji ? std::int32_t{-1} : r.script);  // an emoji's script does not matter
  return key;
}

}  // namespace

std::string script_language(std::int32_t script) {
  const auto code = static_cast<UScriptCode>(script);
  std::string tag = "und";
  if (code != USCRIPT_COMMON && code != USCRIPT_INHERITED && script > 0) {
    if (const char* name = uscript_getShortName(code)) tag = std::string("und_") + name;
  }
  char likely[ULOC_FULLNAME_CAPACITY] = {};
  char language[ULOC_LANG_CAPACITY] = {};
  char region[ULOC_COUNTRY_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  uloc_addLikelySubtags(tag.c_str(), likely, sizeof likely, &err);
  uloc_getLanguage(likely, language, sizeof language, &err);
  uloc_getCountry(likely, region, sizeof region, &err);
  if (U_FAILURE(err) || !*language) return "en";
  // Fontconfig names some languages with their region ("zh-cn").
  std::string with_region = std::string(language) + '-' + region;
  std::transform(with_region.begin(), with_region.end(), with_region.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (*region && FcLangGetCharSet(reinterpret_cast<const FcChar8*>(with_region.c_str()))) return with_region;
  return language;
}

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

std::size_t FallbackOrder::first_with(char32_t c) const {
  // Of the fonts fontconfig describes, none comes into question when all
  // of them together lack the character.
  const bool described = covered_ && FcCharSetHasChar(covered_.get(), c) == FcTrue;
  for (std::uint32_t i : adding_) {
    const FallbackFont& f = *fonts_[i];
    if (f.charset ? described && FcCharSetHasChar(f.charset, c) : f.ranges && ranges_have(*f.ranges, c)) {
      return i;
    }
  }
  return fonts_.size();
}

// Every font fontconfig ranks, and the fallback font each pattern stands for (null for one that is none:
// a variable font's own pattern, a format text cannot use).
struct FallbackRanking::Candidates {
  FcFontSet* set = nullptr;
  std::unordered_map<const FcPattern*, const FallbackFont*> font_of;
  std::vector<const FallbackFont*> unranked;  // registered faces without a pattern, in order
  ~Candidates() {
    if (set) FcFontSetDestroy(set);
  }
};

struct FallbackRanking::Slot {
  std::once_flag once;
  std::shared_ptr<const FallbackOrder> order;
};

FallbackRanking::FallbackRanking(const FontStoreData& data, std::shared_ptr<const void> owner,
                                 std::span<const FallbackFont> installed, FcConfig* config)
    : data_(data), owner_(std::move(owner)), installed_(installed), config_(config) {
  auto colour = [](const FallbackFont& f) { return f.may_be_colour; };
  any_colour_ = std::any_of(installed.begin(), installed.end(), colour) ||
                std::any_of(data.fallback.begin(), data.fallback.end(), colour);
}

FallbackRanking::~FallbackRanking() = default;

const FallbackRanking::Candidates& FallbackRanking::candidates() const {
  std::call_once(candidates_once_, [this] {
    auto c = std::make_unique<Candidates>();
    std::vector<FcPattern*> patterns;
    auto take = [&](const FallbackFont& f) {
      for (const FontPattern& p : f.patterns) {
        patterns.push_back(p.get());
        FcBool variable = FcFalse;
        FcPatternGetBool(p.get(), FC_VARIABLE, 0, &variable);
        c->font_of.try_emplace(p.get(), variable ? nullptr : &f);
      }
      if (f.patterns.empty()) c->unranked.push_back(&f);
    };
    // In fontconfig's own order, the installed fonts before the registered
    // ones: it decides between fonts it ranks alike. Those fallback takes
    // none of (a variable font's own pattern, a Type 1 font) are ranked
    // too: which font is the first for a language changes how fontconfig
    // ranks the ones after it.
    if (FcFontSet* system = config_ ? FcConfigGetFonts(config_, FcSetSystem) : nullptr) {
      for (int i = 0; i < system->nfont; ++i) {
        patterns.push_back(system->fonts[i]);
        c->font_of.try_emplace(system->fonts[i], nullptr);
      }
    }
    for (const FallbackFont& f : installed_) {
      for (const FontPattern& p : f.patterns) c->font_of[p.get()] = &f;
    }
    for (const FallbackFont& f : data_.fallback) take(f);
    c->set = FcFontSetCreate();
    for (FcPattern* p : patterns) {
      FcPatternReference(p);
      if (!FcFontSetAdd(c->set, p)) FcPatternDestroy(p);
    }
    candidates_ = std::move(c);
  });
  return *candidates_;
}

std::shared_ptr<const FallbackOrder> FallbackRanking::order(const FallbackRequest& request) const {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    if (orders_.size() >= kMaxOrders) orders_.clear();
    auto& kept = orders_[request_key(request)];
    if (!kept) kept = std::make_shared<Slot>();
    slot = kept;
  }
  // Made by the first thread that asks; the others wait for it.
  std::call_once(slot->once, [&] { slot->order = make_order(request); });
  return slot->order;
}

std::shared_ptr<const FallbackOrder> FallbackRanking::make_order(const FallbackRequest& request) const {
  auto order = std::make_shared<FallbackOrder>();
  if (!config_) {
    // Without fontconfig (no configuration could be loaded) nothing is
    // installed, and the registered fonts come as they were registered.
    for (const FallbackFont& f : data_.fallback) order->fonts_.push_back(&f);
  } else if (const Candidates& c = candidates(); c.set->nfont > 0) {
    FcPattern* pattern = FcPatternCreate();
    bool named = false;
    for (const auto& entry : parse_font_family_list(request.family_list)) {
      named = true;
      if (!entry.generic) {
        add_family(pattern, entry.name);
        continue;
      }
      // Fontconfig knows the generic family, not the alias that stands
      // before its default.
      if (const FontFamilyRef& alias = data_.aliases[static_cast<std::size_t>(*entry.generic)]) {
        add_family(pattern, alias->name);
      }
      add_family(pattern, generic_family_name(*entry.generic));
    }
    if (!named)
      add_family(pattern, generic_family_name(GenericFamily::SansSerif));  // as the stack falls back to
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(request.weight));
    FcPatternAddInteger(pattern, FC_SLANT, fc_slant(request.style));
    const std::string language = request.emoji ? "und-zsye" : script_language(request.script);
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
    if (request.emoji) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = c.set;
    FcFontSet* sorted = FcFontSetSort(config_, &set, 1, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    std::unordered_set<const FallbackFont*> seen;
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
      auto it = c.font_of.find(sorted->fonts[i]);
      if (it != c.font_of.end() && it->second && seen.insert(it->second).second) {
        order->fonts_.push_back(it->second);
      }
    }
    if (sorted) FcFontSetDestroy(sorted);
    order->fonts_.insert(order->fonts_.end(), c.unranked.begin(), c.unranked.end());
  } else {
    order->fonts_ = c.unranked;
  }

  order->covered_.reset(FcCharSetCreate());
  for (std::uint32_t i = 0; i < order->fonts_.size(); ++i) {
    const FallbackFont& f = *order->fonts_[i];
    if (!f.charset) {
      order->adding_.push_back(i);
      continue;
    }
    if (FcCharSetIsSubset(f.charset, order->covered_.get())) continue;
    order->adding_.push_back(i);
    FcBool changed = FcFalse;
    FcCharSetMerge(order->covered_.get(), f.charset, &changed);
  }
  return order;
}

}  // namespace renderer_core
