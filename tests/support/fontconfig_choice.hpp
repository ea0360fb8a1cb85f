#pragma once
// Fontconfig's own choice of a font for characters in text of a family,
// style and language: the first font of its order (`fc-match -s`, as Pango
// sorts: untrimmed) that text can draw with and that has them all. For
// holding fallback to what fontconfig picks, from a configuration with the
// fonts installed (installed_fonts.hpp).

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

namespace qm_test {

// A face: its file and place in it.
struct FontFaceId {
  std::string file;
  unsigned index = 0;
  friend bool operator==(const FontFaceId&, const FontFaceId&) = default;
  friend std::ostream& operator<<(std::ostream& os, const FontFaceId& f) {
    return os << (f.file.empty() ? "no font" : f.file) << " #" << f.index;
  }
};

// What is asked: a family, a style, and the language fontconfig is given
// ("und-zsye", fontconfig's emoji language, asks for a colour font too).
struct FontAsk {
  std::string family;
  double weight = 400;
  bool italic = false;
  std::string language = "en";
  friend auto operator<=>(const FontAsk&, const FontAsk&) = default;
};

class FontconfigChoice {
 public:
  // `config` stays the caller's.
  explicit FontconfigChoice(FcConfig* config) : config_(config) {}
  FontconfigChoice(const FontconfigChoice&) = delete;
  FontconfigChoice& operator=(const FontconfigChoice&) = delete;
  ~FontconfigChoice() {
    for (auto& [ask, set] : sorted_) FcFontSetDestroy(set);
  }

  // The face for `chars` (those `needs_glyph` says need one), or none.
  template <class NeedsGlyph>
  FontFaceId face(const FontAsk& ask, std::u32string_view chars, NeedsGlyph&& needs_glyph) {
    const FcFontSet& set = order(ask);
    for (int i = 0; i < set.nfont; ++i) {
      FcPattern* f = set.fonts[i];
      FcChar8 *format = nullptr, *file = nullptr;
      FcBool variable = FcFalse;
      FcCharSet* cs = nullptr;
      int index = 0;
      FcPatternGetBool(f, FC_VARIABLE, 0, &variable);
      if (variable || FcPatternGetString(f, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
          !usable(reinterpret_cast<const char*>(format)) ||
          FcPatternGetCharSet(f, FC_CHARSET, 0, &cs) != FcResultMatch ||
          FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) {
        continue;
      }
      if (!std::all_of(chars.begin(), chars.end(),
                       [&](char32_t c) { return !needs_glyph(c) || FcCharSetHasChar(cs, c); })) {
        continue;
      }
      FcPatternGetInteger(f, FC_INDEX, 0, &index);
      return {reinterpret_cast<const char*>(file), static_cast<unsigned>(index) & 0xFFFF};
    }
    return {};
  }

 private:
  // Text draws TrueType and CFF fonts.
  static bool usable(std::string_view format) { return format == "TrueType" || format == "CFF"; }

  const FcFontSet& order(const FontAsk& ask) {
    FcFontSet*& set = sorted_[ask];
    if (set) return *set;
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(ask.family.c_str()));
    FcPatternAddDouble(p, FC_WEIGHT, FcWeightFromOpenTypeDouble(ask.weight));
    FcPatternAddInteger(p, FC_SLANT, ask.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(ask.language.c_str()));
    if (ask.language == "und-zsye") FcPatternAddBool(p, FC_COLOR, FcTrue);
    FcConfigSubstitute(config_, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    set = FcFontSort(config_, p, FcFalse, nullptr, &result);
    FcPatternDestroy(p);
    if (!set) set = FcFontSetCreate();
    return *set;
  }

  FcConfig* config_;
  std::map<FontAsk, FcFontSet*> sorted_;
};

}  // namespace qm_test
