// A cluster that asks for its emoji form (U+FE0F, a keycap, a character
// whose default presentation is emoji) takes a colour font that covers it
// whole, though the text's own font has a monochrome glyph for it; without
// such a font, or when it asks for the text form, it stays with the text's
// font.
//
// The text font has outlines for the symbols; two colour fonts (sbix
// strikes) have pictures for some of them. Advances tell the fonts apart:
// 600 for the text font, 610 and 620 for the colour ones (at size 10).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/cluster.hpp"
#include "support/image_fixtures.hpp"

namespace {

using namespace renderer_core;
using text_test::TempDir;
using text_test::utf8;

constexpr const char* kText = "QM Emoji Text";
constexpr const char* kColourB = "QM Colour Emoji B";
constexpr char32_t kHeart = 0x2764, kSmile = 0x263A, kKeycap = 0x20E3;
constexpr char32_t kWatch = 0x231A;  // emoji by default

struct Drawn {
  float width = 0;
  std::size_t pictures = 0, outlines = 0;
};

Drawn draw(const std::u32string& text, const std::string& family = kText) {
  auto l = text_test::layout_at_size_10(utf8(text), family);
  Drawn d{l->width};
  for (const auto& g : l->glyphs) {
    if (!g.shape) continue;
    if (g.shape->picture.png) ++d.pictures;
    if (!g.shape->segments.empty()) ++d.outlines;
  }
  return d;
}

class EmojiPresentation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir dir;
    const auto png = test_support::solid_png(4, 4, {255, 0, 0, 255});
    const std::string red(png.begin(), png.end());
    test_font::write_file(
        dir / "text.ttf",
        test_font::make_font({.family = kText, .extra_chars = {'#', '*', kHeart, kSmile, kKeycap, kWatch}}));
    // A has the symbols and the keycap of #, B no smile and no watch;
    // neither has *.
    test_font::write_file(dir / "colour-a.ttf",
                          test_font::make_font({.family = "QM Colour Emoji A",
                                                .advance = 610,
                                                .bitmap_chars = {'#', kHeart, kSmile, kKeycap, kWatch},
                                                .bitmap_png = red,
                                                .bitmap_ppem = 5}));
    test_font::write_file(dir / "colour-b.ttf", test_font::make_font({.family = kColourB,
                                                                      .advance = 620,
                                                                      .bitmap_chars = {'#', kHeart, kKeycap},
                                                                      .bitmap_png = red,
                                                                      .bitmap_ppem = 5}));
    qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
  }
  void SetUp() override {
    for (char32_t cp : {kHeart, kSmile, char32_t{'#'}, kKeycap, kWatch}) {
      if (text_test::installed_font_has(cp, /*colour=*/true))
        GTEST_SKIP() << "an installed colour font covers U+" << std::hex << unsigned(cp);
    }
  }
};

TEST_F(EmojiPresentation, AClusterThatAsksForItTakesAColourFont) {
  struct Case {
    std::u32string text;
    float width;
    std::size_t pictures, outlines;
    const char* why;
  };
  const Case cases[] = {
      {{kHeart, 0xFE0F}, 6.1f, 1, 0, "the selector asks for the emoji"},
      {{kSmile, 0xFE0F}, 6.1f, 1, 0, "the colour font that has it"},
      {{'#', 0xFE0F, kKeycap}, 12.2f, 2, 0, "a keycap"},
      {{'#', kKeycap}, 12.2f, 2, 0, "a keycap without the selector"},
      {{kHeart}, 6, 0, 1, "no selector, text by default: the text font's glyph"},
      {{kHeart, 0xFE0E}, 6, 0, 1, "the text selector"},
      {{kWatch}, 6.1f, 1, 0, "emoji by default"},
      {{kWatch, 0xFE0E}, 6, 0, 1, "emoji by default, with the text selector"},
      {{'A', kWatch, 'B'}, 18.1f, 1, 2, "emoji by default amid letters"},
      {{'*', 0xFE0F, kKeycap}, 12, 0, 2, "no colour font has the whole keycap: the text font"},
      {{'A', kHeart, 0xFE0F, 'B'}, 18.1f, 1, 2, "only the cluster that asks"},
  };
  for (const Case& c : cases) {
    const Drawn d = draw(c.text);
    EXPECT_FLOAT_EQ(d.width, c.width) << c.why;
    EXPECT_EQ(d.pictures, c.pictures) << c.why;
    EXPECT_EQ(d.outlines, c.outlines) << c.why;
  }
}

TEST_F(EmojiPresentation, AColourFontOfTheStackComesFirst) {
  const Drawn d = draw({kHeart, 0xFE0F}, std::string(kText) + ", " + kColourB);
  EXPECT_FLOAT_EQ(d.width, 6.2f);
  EXPECT_EQ(d.pictures, 1u);
}

TEST_F(EmojiPresentation, TheEmojiFamilyComesBeforeOtherColourFonts) {
  qm_test::fonts().apply_aliases({{"emoji", kColourB}});
  EXPECT_FLOAT_EQ(draw({kHeart, 0xFE0F}).width, 6.2f);
  // What B lacks still comes from the other colour font.
  EXPECT_FLOAT_EQ(draw({kSmile, 0xFE0F}).width, 6.1f);
  qm_test::fonts().apply_aliases({{"emoji", "QM Colour Emoji A"}});  // as the other tests expect
  EXPECT_FLOAT_EQ(draw({kHeart, 0xFE0F}).width, 6.1f);
}

TEST(Clusters, AskForTheEmojiFormByDefaultWithASelectorOrAsAnEmojiSequence) {
  struct Case {
    std::u32string cluster;
    bool asks;
  };
  const Case cases[] = {
      {U"\u2764\uFE0F", true},
      {U"\u2764", false},
      {U"\u2764\uFE0E", false},
      {U"1\uFE0F\u20E3", true},
      {U"#\u20E3", true},
      {U"a\u20E3", false},  // an enclosed letter is no keycap
      {U"\U0001F44D\U0001F3FD", true},
      {U"\U0001F1EB\U0001F1F7", true},
      {U"\U0001F468\u200D\U0001F469", true},
      {U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", true},
      {U"a\u0301", false},
      {U"x\u200C", false},
      // By default presentation (Emoji_Presentation).
      {U"\u231A", true},
      {U"\u2615", true},
      {U"\U0001F600", true},
      {U"\U0001F1EB", true},  // a regional indicator alone
      {U"\u2615\uFE0E", false},
      {U"\u00A9", false},  // an emoji whose default is text
      {U"#", false},
  };
  for (const Case& c : cases) EXPECT_EQ(asks_emoji_presentation(c.cluster), c.asks) << utf8(c.cluster);
}

}  // namespace
