// Font fallback: a cluster (a letter with its marks, an emoji sequence)
// takes one font that covers it whole, the letters of a script run share
// one fallback font, and the fonts of font directories take part as the
// installed ones do (fallback_preference_test.cpp: in which order).
//
// The test fonts cover Tamil letters and signs, which no font of the test
// machines' installed set covers (checked first: a test skips where one
// does), so the fallback fonts are the registered ones. Their advances tell
// them apart: 700 for the letters-only font, 900 for the full one.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/cluster.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/image_fixtures.hpp"

namespace {

using namespace renderer_core;
using text_test::TempDir;

constexpr char32_t kKa = 0x0B95, kPa = 0x0BAA, kU = 0x0BC1, kVirama = 0x0BCD;
constexpr char32_t kThumbsUp = 0x1F44D, kSkinTone = 0x1F3FD;
constexpr const char* kBase = "QM Fallback Base";

using text_test::installed_font_has;
using text_test::utf8;

GlyphLayoutRef layout(const std::string& text, const std::string& family = kBase) {
  return text_test::layout_at_size_10(text, family);
}

// The fonts of one registration, which fallback ranks alike but for their
// coverage: the order of their files' paths decides between them.
class FontFallback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir dir;
    test_font::write_file(dir / "base.ttf", test_font::make_font({.family = kBase}));
    test_font::write_file(
        dir / "fallback-a-letters.ttf",
        test_font::make_font({.family = "QM Tamil Letters", .advance = 700, .extra_chars = {kKa, kPa}}));
    test_font::write_file(
        dir / "fallback-b-full.ttf",
        test_font::make_font(
            {.family = "QM Tamil Full", .advance = 900, .extra_chars = {kKa, kPa, kU, kVirama}}));
    test_font::write_file(dir / "composed.ttf",
                          test_font::make_font({.family = "QM Composed", .extra_chars = {0xE9}}));
    const auto png = test_support::solid_png(4, 4, {255, 0, 0, 255});
    const std::string red(png.begin(), png.end());
    test_font::write_file(dir / "emoji.ttf", test_font::make_font({.family = "QM Emoji Pair",
                                                                   .bitmap_chars = {kThumbsUp, kSkinTone},
                                                                   .bitmap_png = red,
                                                                   .bitmap_ppem = 5}));
    qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
  }
  void SetUp() override {
    for (char32_t cp : {kKa, kPa, kU, kVirama}) {
      if (installed_font_has(cp)) GTEST_SKIP() << "an installed font covers U+" << std::hex << unsigned(cp);
    }
  }
};

TEST_F(FontFallback, ClustersTakeOneFontThatCoversThemWhole) {
  struct Case {
    std::u32string text;
    float width;  // at size 10
    const char* why;
  };
  const Case cases[] = {
      {{kKa}, 7, "a letter alone: the first registered font that has it"},
      {{kKa, kKa}, 14, "a run the letters-only font covers"},
      {{kKa, kU}, 18, "letter and vowel sign from the one font that has both"},
      {{kPa, kVirama, kPa}, 27, "a conjunct: the whole run from the full font"},
      {{kKa, kKa, kU}, 27, "one font for the whole run, not the first for each letter"},
      {{kKa, ' ', kKa, kU}, 5 + 27, "words of one script share the font; the space is the stack's"},
  };
  for (const Case& c : cases) {
    auto l = layout(utf8(c.text));
    EXPECT_FLOAT_EQ(l->width, c.width) << c.why;
    // A box for every character but the space: no empty notdef.
    const auto inked = std::count_if(l->glyphs.begin(), l->glyphs.end(), [](const GlyphOutline& g) {
      return g.shape && !g.shape->segments.empty();
    });
    EXPECT_EQ(static_cast<std::size_t>(inked), c.text.size() - std::count(c.text.begin(), c.text.end(), U' '))
        << c.why;
  }
}

TEST_F(FontFallback, FontsOfTheStackComeFirst) {
  // The full font named in the stack serves the letters-only font's letter
  // too; a stack font covering the cluster wins over fallback.
  EXPECT_FLOAT_EQ(layout(utf8({kKa}), "QM Tamil Full")->width, 9);
  EXPECT_FLOAT_EQ(layout(utf8({kKa, kU}), "QM Tamil Letters, QM Tamil Full")->width, 18);
  // Text the stack covers lays out in it alone.
  EXPECT_FLOAT_EQ(layout("AB")->width, 12);
}

TEST_F(FontFallback, PrecomposedLettersCountForTheirMarks) {
  // e and a combining acute: the stack's font has only the precomposed
  // letter, which shaping uses, so the cluster stays with it.
  auto composed = layout("e\xCC\x81", "QM Composed");
  ASSERT_EQ(composed->glyphs.size(), 1u);
  EXPECT_FLOAT_EQ(composed->width, 6);
  // a and a combining acute: it has neither form, so the cluster falls
  // back whole, as laid out in the installed font that has both.
  EXPECT_FLOAT_EQ(layout("a\xCC\x81", "QM Composed")->width, layout("a\xCC\x81", "DejaVu Sans")->width);
}

TEST_F(FontFallback, AnEmojiWithItsModifierIsOneCluster) {
  if (installed_font_has(kSkinTone)) GTEST_SKIP() << "an installed font has the skin tones";
  auto l = layout(utf8({kThumbsUp, kSkinTone}));
  ASSERT_EQ(l->glyphs.size(), 2u);
  for (const auto& g : l->glyphs) EXPECT_TRUE(g.shape && g.shape->picture.png) << "both from the emoji font";
}

TEST(Clusters, EndAfterTheirMarksAndEmojiSequences) {
  struct Case {
    std::u32string text;
    std::vector<std::size_t> ends;
  };
  const Case cases[] = {
      {U"a\u0301b", {2, 3}},
      {{kKa, kU, kKa}, {2, 3}},
      {{kThumbsUp, kSkinTone, 'x'}, {2, 3}},
      {U"\U0001F468\u200D\U0001F469", {3}},         // a family joined by ZWJ
      {U"a\u200D\U0001F469", {2, 3}},               // a letter does not join a pictograph
      {U"\U0001F1EB\U0001F1F7\U0001F1E9", {2, 3}},  // a flag, then a lone indicator
      {U"1\uFE0F\u20E3", {3}},                      // a keycap
      {U"x\u200C", {2}},                            // the span separator stays with its letter
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < c.text.size(); at = ends.back()) {
      ends.push_back(cluster_end(c.text, at, c.text.size()));
    }
    EXPECT_EQ(ends, c.ends) << utf8(c.text);
  }
}

}  // namespace
