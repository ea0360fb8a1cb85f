#pragma once
// Temporary font directories for tests, built from generated fonts.

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <string>

#include "common/utf8.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/fontconfig_choice.hpp"
#include "support/image_fixtures.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"
#include "test_font.hpp"
#include "text_fixtures.hpp"

namespace text_test {

using TempDir = qm_test::TempDir;

// The family every exact-metric layout test uses: boxes of advance 600 and a
// space of 500 on a 1000 em, ascent 800, descent 200, no line gap.
inline constexpr const char* kBoxFamily = "QM Test Box";

// Loads the box font once per process. Its directory stays for the
// process: the SVG font database is built from the files when a drawing
// first asks for it.
inline void load_box_font() {
  static bool done = [] {
    static TempDir dir;
    test_font::write_file(dir / "box.ttf", test_font::make_font({.family = kBoxFamily}));
    test_font::write_file(
        dir / "box-bold.ttf",
        test_font::make_font({.family = kBoxFamily, .subfamily = "Bold", .weight = 700, .advance = 800}));
    qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
    return true;
  }();
  (void)done;
}

// A font whose one glyph, U+E000, has no outline but a colour bitmap: a red
// 8 × 8 PNG in a strike of 10 pixels per em, so that at size S it fills
// the box from the line's top-left corner 0.8 S wide and high (the ascent
// is 0.8 em). Its advance is 600, as every glyph of the test fonts.
inline constexpr const char* kColourFamily = "QM Colour";
inline constexpr const char* kColourGlyph = "\uE000";

inline void load_colour_font() {
  static bool done = [] {
    static TempDir dir;
    const auto png = test_support::solid_png(8, 8, {255, 0, 0, 255});
    test_font::write_file(dir / "colour.ttf",
                          test_font::make_font({.family = kColourFamily,
                                                .bitmap_chars = {0xE000},
                                                .bitmap_png = std::string(png.begin(), png.end()),
                                                .bitmap_ppem = 10}));
    qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
    return true;
  }();
  (void)done;
}

// Whether an installed font (with colour glyphs, when `colour`) covers `cp`:
// then fallback might take it, and a test of the fallback among registered
// fonts skips.
inline bool installed_font_has(char32_t cp, bool colour = false) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcCharSet* cs = FcCharSetCreate();
  FcCharSetAddChar(cs, cp);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, cs);
  if (colour) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* found = FcFontList(config, pattern, os);
  const bool has = found && found->nfont > 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(cs);
  FcConfigDestroy(config);
  return has;
}

inline std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) common::append_utf8(out, c);
  return out;
}

// One span of `text` in `family` at size 10, laid out on this thread.
inline renderer_core::GlyphLayoutRef layout_at_size_10(const std::string& text, const std::string& family,
                                                       double weight = 400, bool italic = false) {
  auto s = span({.text = text, .family = family, .size = 10, .weight = weight, .italic = italic});
  const renderer_core::RenderTextSpan* refs[] = {&s};
  auto tr = renderer_core::thread_resources(qm_test::fonts());
  return renderer_core::layout_spans(qm_test::render_context(), *tr, refs);
}

// The face the layout of `text` in `context` draws its glyphs with, at
// size 10: one face for all of them, or none ("two faces: …" when not).
inline qm_test::FontFaceId drawn_face(renderer_core::RenderContext& context, const std::string& text,
                                      const std::string& family, double weight = 400, bool italic = false) {
  auto s = span({.text = text, .family = family, .size = 10, .weight = weight, .italic = italic});
  const renderer_core::RenderTextSpan* refs[] = {&s};
  auto tr = renderer_core::thread_resources(context.fonts());
  const renderer_core::GlyphLayoutRef layout = renderer_core::layout_spans(context, *tr, refs);
  qm_test::FontFaceId face;
  for (const auto& g : layout->glyphs) {
    if (!g.shape || !g.shape->face) continue;
    const qm_test::FontFaceId f{g.shape->face->source(), g.shape->face->index()};
    if (face.file.empty()) {
      face = f;
    } else if (!(face == f)) {
      return {"two faces: " + face.file + ", " + f.file, 0};
    }
  }
  return face;
}

}  // namespace text_test
