// Fallback takes the face fontconfig itself picks (`fc-match -s`: the
// first font of its order for the text's family, style and language that
// covers the cluster; colour fonts first for a cluster that asks for its
// emoji form), for fonts registered from a font directory as for installed
// ones.
//
// The real fonts (Noto, Noto CJK, Noto Color Emoji, Inter) are registered
// here as a font directory; fontconfig's own choice comes from the same
// fonts installed, in a configuration of the test's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_dir_fixture.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_core/text/cluster.hpp"
#include "support/installed_fonts.hpp"
#include "support/real_fonts.hpp"

namespace {

using namespace renderer_core;
using qm_test::FontAsk;
using qm_test::FontFaceId;
using text_test::utf8;

// The real fonts, registered in a render context of this test's own (no
// other test's fonts among them), and installed in the configuration that
// fontconfig is asked with.
struct RealFonts {
  qm_test::InstalledFonts installed{{qm_test::real_fonts_dir()}};
  FcConfig* config = installed.load();
  qm_test::FontconfigChoice fontconfig{config};
  RenderContext* context = new RenderContext();  // lives with the process, as the shared one

  RealFonts() { context->fonts().load_dirs(std::vector<std::filesystem::path>{qm_test::real_fonts_dir()}); }

  FontFaceId fontconfig_face(const FontAsk& ask, const std::u32string& chars) {
    return fontconfig.face(ask, chars, needs_glyph);
  }
  FontFaceId drawn_face(const FontAsk& ask, const std::u32string& text) {
    return text_test::drawn_face(*context, utf8(text), ask.family, ask.weight, ask.italic);
  }
};

RealFonts& real_fonts() {
  static RealFonts* fonts = new RealFonts();
  return *fonts;
}

// Emoji are asked for as text asks for them: by presentation.
FontAsk as_presented(FontAsk ask, const std::u32string& text) {
  if (asks_emoji_presentation(text)) ask.language = "und-zsye";
  return ask;
}

TEST(FontconfigChoice, PairsOfSpanFontAndCharacter) {
  ASSERT_TRUE(real_fonts().config);
  struct Case {
    FontAsk ask;
    std::u32string text;
    const char* what;
  };
  const Case cases[] = {
      {{"URW Gothic"}, U"\u20BF", "bitcoin sign"},
      {{"Z003"}, U"\u20BF", "bitcoin sign"},
      {{"C059"}, U"\u20BF", "bitcoin sign"},
      {{"DejaVu Serif"}, U"\u20BF", "bitcoin sign"},
      {{"P052"}, U"\u20BF", "bitcoin sign"},
      {{"DejaVu Sans Mono"}, U"\u1E9E", "capital sharp s"},
      {{"DejaVu Sans Mono"}, U"x\u0346", "a letter and a mark the font lacks, both from one font"},
      {{"DejaVu Sans"}, U"\u24B6", "a circled letter"},
      {{"DejaVu Sans"}, U"\u231B", "hourglass: emoji by default"},
      {{"DejaVu Sans"}, U"\u23E9", "fast-forward: emoji by default"},
      {{"DejaVu Sans"}, U"\U0001F600", "grinning face, which the text font has too"},
      {{"DejaVu Sans"}, U"\u2615", "hot beverage, which the text font has too"},
      {{"DejaVu Sans"}, U"\u231A", "watch"},
      {{"DejaVu Sans"}, U"\u2764\uFE0F", "heart with the emoji selector"},
      {{"DejaVu Sans"}, U"\u2764", "heart: text by default, the text font's"},
      {{"DejaVu Sans"}, U"\u2615\uFE0E", "hot beverage with the text selector: the text font's"},
      {{"DejaVu Sans", 400, false, "zh-cn"}, U"\u4E2D", "Han"},
      {{"DejaVu Sans", 400, false, "ja"}, U"\u3042", "Hiragana"},
      {{"DejaVu Sans", 400, false, "ko"}, U"\uAC00", "Hangul"},
      {{"DejaVu Sans", 700, false, "th"}, U"\u0E01\u0E35\u0E48", "Thai, bold"},
      {{"DejaVu Sans", 400, true, "hi"}, U"\u0915\u093F", "Devanagari, italic"},
      {{"Liberation Serif", 400, false, "bn"}, U"\u0995", "Bengali in serif text"},
      {{"DejaVu Sans Mono", 400, false, "km"}, U"\u1780\u17B6", "Khmer in monospace text"},
  };
  for (const Case& c : cases) {
    const FontAsk ask = as_presented(c.ask, c.text);
    const FontFaceId own = real_fonts().fontconfig_face(ask, c.text);
    ASSERT_FALSE(own.file.empty()) << c.what << ": fontconfig finds no font";
    EXPECT_EQ(real_fonts().drawn_face(ask, c.text), own) << c.what << " in " << c.ask.family;
  }
}

// Every symbol of U+2190–U+2BFF and U+1F300–U+1F6FF that DejaVu Sans lacks,
// in DejaVu Sans text: from fontconfig's order for text, or its order with
// colour fonts first for those whose default presentation is emoji.
TEST(FontconfigChoice, SymbolsTheTextFontLacks) {
  ASSERT_TRUE(real_fonts().config);
  std::size_t probed = 0, as_emoji = 0;
  auto probe = [&](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) {
      const std::u32string text{c};
      const FontFaceId text_font = real_fonts().fontconfig_face({"DejaVu Sans"}, text);
      if (text_font.file.empty() || text_font.file.ends_with("/DejaVuSans.ttf")) continue;
      const FontAsk ask = as_presented({"DejaVu Sans"}, text);
      ++probed;
      as_emoji += ask.language == "und-zsye";
      EXPECT_EQ(real_fonts().drawn_face(ask, text), real_fonts().fontconfig_face(ask, text))
          << "U+" << std::hex << unsigned(c);
    }
  };
  probe(0x2190, 0x2BFF);
  probe(0x1F300, 0x1F6FF);
  EXPECT_GT(probed, 2000u);
  EXPECT_GT(as_emoji, 500u);
}

}  // namespace
