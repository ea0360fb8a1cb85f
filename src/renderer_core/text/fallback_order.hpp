#pragma once
// The order in which fallback tries fonts for text that no font of its
// stack covers: fontconfig's, for installed and registered fonts alike.
// Fontconfig sorts its descriptions of every installed font and of every
// registered one (font_patterns.hpp) for the pattern a text asks for: its
// font-family list (a generic family's alias before the generic name),
// weight and slant, the language its script is most likely written in, and
// for a cluster that asks for its emoji form the emoji language with a
// colour font. The first font in that order that covers a cluster is the
// one fontconfig itself picks for it (`fc-match -s`), whether the fonts are
// installed or registered.
//
// Fonts fontconfig ranks exactly alike (the faces of one collection for
// one language, say) stay in the order they are given in, as in its own
// choice: the installed ones in the order of its caches, then the
// registered ones as it would list the same directories
// (FontStoreData::fallback). A registered face fontconfig could not
// describe ranks after all others.
//
// An order is made once per request and font generation, for all threads
// (a registration or alias change makes a new ranking: FontStoreData).

#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "renderer_core/text/font_collection.hpp"

namespace renderer_core {

// What a text asks fallback for.
struct FallbackRequest {
  std::string_view family_list;  // its CSS font-family list
  float weight = 400;            // finite, 1 to 1000
  FontStyle style = FontStyle::Normal;
  // The text's script (an ICU UScriptCode): fonts for its language come
  // first; 0 (common) for the language of no script in particular.
  std::int32_t script = 0;
  // The cluster asks for its emoji form (cluster.hpp): colour fonts first.
  bool emoji = false;
};

// The fonts fallback tries for one request, best first.
class FallbackOrder {
 public:
  std::span<const FallbackFont* const> fonts() const { return fonts_; }
  // The place in `fonts()` of the first font whose coverage has `c`;
  // `fonts().size()` when none has it. No font before it covers a cluster
  // that holds `c` in every form.
  std::size_t first_with(char32_t c) const;

 private:
  friend class FallbackRanking;
  std::vector<const FallbackFont*> fonts_;
  // The places of the fonts that cover a character no font before them
  // does: the first font with a character is one of them.
  std::vector<std::uint32_t> adding_;
  struct Release {
    void operator()(FcCharSet* cs) const { FcCharSetDestroy(cs); }
  };
  std::unique_ptr<FcCharSet, Release> covered_;  // what those fontconfig describes cover together
};

// The orders of one font generation: `installed` and the registered fonts
// of `data` (which holds the ranking and outlives it), ranked with the
// rules of `config`; `owner` keeps the installed fonts and the
// configuration.
class FallbackRanking {
 public:
  FallbackRanking(const FontStoreData& data, std::shared_ptr<const void> owner,
                  std::span<const FallbackFont> installed, FcConfig* config);
  FallbackRanking(const FallbackRanking&) = delete;
  FallbackRanking& operator=(const FallbackRanking&) = delete;
  ~FallbackRanking();

  // The order for `request`, made at its first call from any thread.
  std::shared_ptr<const FallbackOrder> order(const FallbackRequest& request) const;
  // Whether any of the fonts may have colour glyphs: without one, no
  // cluster's emoji form needs looking for.
  bool any_colour() const { return any_colour_; }

 private:
  struct Candidates;
  struct Slot;
  const Candidates& candidates() const;
  std::shared_ptr<const FallbackOrder> make_order(const FallbackRequest& request) const;

  const FontStoreData& data_;
  std::shared_ptr<const void> owner_;
  std::span<const FallbackFont> installed_;
  FcConfig* config_;
  bool any_colour_ = false;
  mutable std::once_flag candidates_once_;
  mutable std::unique_ptr<Candidates> candidates_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<Slot>> orders_;
};

// The fontconfig language that text of `script` (an ICU UScriptCode) is
// most likely written in (ICU's likely subtags: "th" for Thai, "zh-cn" for
// Han, "en" for Latin and for common characters).
std::string script_language(std::int32_t script);

// The characters of a fontconfig character set, ascending.
std::vector<char32_t> charset_chars(const FcCharSet* cs);

}  // namespace renderer_core
