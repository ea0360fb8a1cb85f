// Which font fallback takes when several cover a cluster: fontconfig's
// order for the text's families, language and style, for registered fonts
// as for installed ones; fonts it ranks alike in the order it lists them
// (fontconfig_choice_test.cpp holds real fonts to its own choice).
//
// Each test's fonts cover a script no installed font of the test machines
// covers (checked: a test skips where one does), so the candidates are the
// registered ones. Their advances tell them apart (every glyph of a test
// font has the font's advance; the texts are laid out at size 10).

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/cluster.hpp"
#include "renderer_core/text/fallback_order.hpp"
#include "support/installed_fonts.hpp"

namespace {

using namespace renderer_core;
using text_test::installed_font_has;
using text_test::TempDir;
using text_test::utf8;

constexpr const char* kBase = "QM Preference Base";

// A Thai syllable: a consonant with a vowel sign and a tone mark above it.
const std::u32string kThai = {0x0E01, 0x0E35, 0x0E48};
// A Khmer letter with a vowel sign.
const std::u32string kKhmer = {0x1780, 0x17B6};
constexpr char32_t kSinhalaA = 0x0D85;

// The letters fontconfig lists for a language.
std::vector<char32_t> alphabet(const char* language) {
  const FcCharSet* cs = FcLangGetCharSet(reinterpret_cast<const FcChar8*>(language));
  return cs ? charset_chars(cs) : std::vector<char32_t>{};
}

std::vector<char32_t> with(std::vector<char32_t> chars, const std::u32string& more) {
  for (char32_t c : more) {
    if (std::find(chars.begin(), chars.end(), c) == chars.end()) chars.push_back(c);
  }
  return chars;
}

float width(const std::u32string& text, const std::string& family = kBase, double weight = 400,
            bool italic = false) {
  return text_test::layout_at_size_10(utf8(text), family, weight, italic)->width;
}

class FallbackPreference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static TempDir dir;
    dir_ = &dir;
    auto font = [&](const char* file, test_font::Options o) {
      test_font::write_file(dir / file, test_font::make_font(o));
    };
    const std::vector<char32_t> thai(kThai.begin(), kThai.end());
    font("base.ttf", {.family = kBase});
    // Thai: fonts fontconfig ranks alike (none has the whole language),
    // one in a subdirectory that sorts first by path.
    std::filesystem::create_directory(dir / "aa");
    font("aa/thai-0.ttf", {.family = "QM Thai Zero", .advance = 650, .extra_chars = thai});
    font("thai-a-looped.ttf", {.family = "QM Looped Thai", .advance = 610, .extra_chars = thai});
    font("thai-b-display.ttf", {.family = "QM Thai Display", .advance = 620, .extra_chars = thai});
    font("thai-c-serif.ttf", {.family = "QM Serif Thai", .advance = 630, .extra_chars = thai});
    font("thai-d-sans.ttf", {.family = "QM Sans Thai", .advance = 640, .extra_chars = thai});
    // Khmer: a plain font with the syllable only, a looped one with the
    // whole alphabet.
    font("khmer-a-few.ttf",
         {.family = "QM Khmer Few", .advance = 650, .extra_chars = {kKhmer.begin(), kKhmer.end()}});
    font("khmer-b-alphabet.ttf",
         {.family = "QM Khmer Looped", .advance = 660, .extra_chars = with(alphabet("km"), kKhmer)});
    // Sinhala: a light, a heavy and an italic font.
    font("sinhala-a-light.ttf",
         {.family = "QM Sinhala Light", .weight = 300, .advance = 670, .extra_chars = {kSinhalaA}});
    font("sinhala-b-heavy.ttf",
         {.family = "QM Sinhala Heavy", .weight = 700, .advance = 680, .extra_chars = {kSinhalaA}});
    font("sinhala-c-italic.ttf", {.family = "QM Sinhala Slanted",
                                  .subfamily = "Italic",
                                  .italic = true,
                                  .advance = 690,
                                  .extra_chars = {kSinhalaA}});
    // A family whose regular face lacks a letter that its bold face and an
    // installed font have.
    font("two-faces-regular.ttf", {.family = "QM Two Faces", .advance = 700});
    font("two-faces-bold.ttf", {.family = "QM Two Faces",
                                .subfamily = "Bold",
                                .weight = 700,
                                .advance = 710,
                                .extra_chars = {0xE9}});
    qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
  }

  static TempDir* dir_;

  void skip_if_installed(const std::u32string& text) {
    for (char32_t c : text) {
      if (installed_font_has(c)) GTEST_SKIP() << "an installed font covers U+" << std::hex << unsigned(c);
    }
  }
};

TempDir* FallbackPreference::dir_ = nullptr;

TEST_F(FallbackPreference, FontsRankedAlikeComeInTheOrderFontconfigListsThem) {
  skip_if_installed(kThai);
  if (IsSkipped()) return;
  // The marks take no advance: the width is the consonant's. The
  // directory's files by name come before its subdirectories'; the names
  // of the families (looped, serif) tell fontconfig nothing.
  EXPECT_FLOAT_EQ(width(kThai), 6.1f) << "the directory's first file, not the subdirectory's";
  EXPECT_FLOAT_EQ(width(kThai, std::string(kBase) + ", serif"), 6.1f);
  // The whole cluster from the one font: no empty glyph for a mark.
  const auto l = text_test::layout_at_size_10(utf8(kThai), kBase);
  ASSERT_EQ(l->glyphs.size(), 3u);
  for (const auto& g : l->glyphs) EXPECT_TRUE(g.shape && !g.shape->segments.empty());
  // Fontconfig's own choice from the directory installed.
  qm_test::InstalledFonts installed({dir_->path()});
  FcConfig* config = installed.load();
  ASSERT_TRUE(config);
  {
    qm_test::FontconfigChoice fontconfig(config);
    EXPECT_EQ(fontconfig.face({kBase, 400, false, "th"}, kThai, needs_glyph).file,
              *dir_ / "thai-a-looped.ttf");
  }
  FcConfigDestroy(config);
}

TEST_F(FallbackPreference, TheTextsLanguageComesFirst) {
  skip_if_installed(kKhmer);
  if (IsSkipped()) return;
  // Only the looped font has all of Khmer: it wins over the plain one that
  // has the syllable but not the language.
  EXPECT_FLOAT_EQ(width(kKhmer), 2 * 6.6f);
}

TEST_F(FallbackPreference, TheStyleDecidesBetweenFontsOtherwiseAlike) {
  skip_if_installed({kSinhalaA});
  if (IsSkipped()) return;
  EXPECT_FLOAT_EQ(width({kSinhalaA}), 6.7f) << "weight 400: the nearer light font";
  EXPECT_FLOAT_EQ(width({kSinhalaA}, kBase, 700), 6.8f);
  EXPECT_FLOAT_EQ(width({kSinhalaA}, kBase, 400, true), 6.9f) << "the italic font for italic text";
}

TEST_F(FallbackPreference, AFaceOfTheNamedFamilyComesBeforeInstalledFonts) {
  if (!installed_font_has(0xE9)) GTEST_SKIP() << "no installed font has é";
  // The regular face lacks é: the bold face of the same family has it, and
  // is taken before the installed fonts that have it too.
  EXPECT_FLOAT_EQ(width(U"\u00E9", "QM Two Faces"), 7.1f);
  EXPECT_FLOAT_EQ(width(U"a", "QM Two Faces"), 7.0f);
}

// The orders fallback keeps are those of the fonts registered so far: a
// registration that brings a font fontconfig ranks first changes the
// choice for text laid out before.
TEST(FallbackOrders, ARegistrationRanksItsFontsWithTheOthers) {
  constexpr char32_t kBalineseA = 0x1B05;
  if (installed_font_has(kBalineseA)) GTEST_SKIP() << "an installed font covers U+1B05";
  TempDir light, regular;
  test_font::write_file(
      light / "light.ttf",
      test_font::make_font(
          {.family = "QM Balinese Light", .weight = 300, .advance = 720, .extra_chars = {kBalineseA}}));
  test_font::write_file(
      regular / "regular.ttf",
      test_font::make_font({.family = "QM Balinese Regular", .advance = 730, .extra_chars = {kBalineseA}}));
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{light.path()});
  EXPECT_FLOAT_EQ(width({kBalineseA}), 7.2f) << "the one font that has it";
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{regular.path()});
  EXPECT_FLOAT_EQ(width({kBalineseA}), 7.3f) << "the weight asked for, registered later";
}

}  // namespace
