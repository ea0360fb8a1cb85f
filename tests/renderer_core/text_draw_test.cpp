/*
 * Tests text drawing by passing draw_text a RecordingSurface that logs every fill, stroke and
 * picture call instead of painting. The DrawText fixture loads the box font once per suite. Its
 * draw helper returns only the path calls and fails the test if draw_text reports an error. The
 * highlight tests get a TextHighlight from prepare_highlight and sometimes overwrite its runs to
 * check how glyph_fill_color maps glyph positions to colours. Further tests check the segment
 * rules of build_glyph_path and the placement of colour-bitmap glyphs.
 */
#include "renderer_core/draw/text_draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "font_dir_fixture.hpp"
#include "support/render_context.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace renderer_core;
using text_test::kBoxFamily;
using text_test::span_child;

// One recorded path call. fill tells fills from strokes, and width stays 0 for fills because
// fill_glyph has no width to pass.
struct Call {
  bool fill;
  GlyphPath path;
  Color color;
  float width;
  float opacity;
};

// One recorded bitmap glyph, with the vertical offset of its block and the fill and opacity it was
// drawn with.
struct PictureCall {
  GlyphPicture picture;
  float dy;
  Color fill;
  float opacity;
};

// Calls are appended in the order draw_text issues them, so tests can index them and rely on a
// fill coming before its stroke.
struct RecordingSurface {
  std::vector<Call> calls;
  std::vector<PictureCall> pictures;
  void fill_glyph(const GlyphPath& p, const Color& c, float o) { calls.push_back({true, p, c, 0, o}); }
  void stroke_glyph(const GlyphPath& p, const Color& c, float w, float o) {
    calls.push_back({false, p, c, w, o});
  }
  void draw_glyph_picture(const GlyphPicture& p, float dy, const Color& c, float o) {
    pictures.push_back({p, dy, c, o});
  }
};
// Stops the build if the recorder no longer has the members the TextSurface concept requires.
static_assert(TextSurface<RecordingSurface>);

class DrawText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { text_test::load_box_font(); }
  // Size 10 gives 10-high lines with the baseline at 8, which the numbers in these tests rely on.
  static text_test::SpanSpec box(std::string text) {
    return {.text = std::move(text), .family = kBoxFamily, .size = 10};
  }
  // EXPECT_TRUE rather than ASSERT_TRUE is used because gtest's ASSERT macros only work in
  // functions that return void. Picture calls are dropped here.
  static std::vector<Call> draw(const std::vector<TextChild>& children, float opacity = 1,
                                std::optional<SharedStr> lang = std::nullopt,
                                std::optional<SharedStr> theme = std::nullopt) {
    RecordingSurface s;
    EXPECT_TRUE(draw_text(qm_test::render_context(), s, children, opacity, lang, theme).ok());
    return s.calls;
  }
};

TEST_F(DrawText, NothingWithoutSpans) {
  EXPECT_TRUE(draw({}).empty());
  std::vector<TextChild> empty_groups;
  empty_groups.push_back(text_test::group_child(1, {}));
  empty_groups.push_back(text_test::group_child(2, {text_test::group_child(3, {})}));
  EXPECT_TRUE(draw(empty_groups).empty());
}

// A box reaches 7 up from baseline 8, so its top is at 1. The second line of "A\nA" is at 11. The
// empty group adds no height, so the last block starts at 20 and its box top is at 21.
TEST_F(DrawText, BlocksStackWithoutGapsAndSpanlessChildrenAddNothing) {
  std::vector<TextChild> children;
  children.push_back(span_child(box("A\nA")));  // 20 high
  children.push_back(text_test::group_child(9, {}));
  children.push_back(span_child(box("A")));
  auto calls = draw(children);
  ASSERT_EQ(calls.size(), 3u);  // fills only: the stroke colour is transparent
  EXPECT_FLOAT_EQ(calls[0].path.min_y, 1);
  EXPECT_FLOAT_EQ(calls[1].path.min_y, 11);
  EXPECT_FLOAT_EQ(calls[2].path.min_y, 21);
  EXPECT_FLOAT_EQ(calls[2].path.min_x, 0.5f);
}

TEST_F(DrawText, FillAndStrokeByAlpha) {
  struct Case {
    float fill_alpha, stroke_alpha;
    std::vector<bool> fills;  // per call: fill or stroke
  };
  // A NaN fill alpha still fills, so a NaN alpha is treated as drawn. A zero stroke alpha
  // suppresses the stroke, while a zero width does not.
  const Case cases[] = {{1, 0, {true}}, {0, 1, {false}}, {0, 0, {}}, {1, 1, {true, false}}, {NAN, 0, {true}}};
  for (const auto& c : cases) {
    auto span_style = box("A");
    span_style.fill = {1, 0, 0, c.fill_alpha};
    span_style.stroke = {0, 0, 1, c.stroke_alpha};
    span_style.stroke_width = 0;  // still strokes
    std::vector<TextChild> children;
    children.push_back(span_child(span_style));
    auto calls = draw(children);
    std::vector<bool> fills;
    for (const auto& call : calls) fills.push_back(call.fill);
    EXPECT_EQ(fills, c.fills) << c.fill_alpha << " " << c.stroke_alpha;
    // A zero stroke width is passed through as is, not replaced with a default.
    for (const auto& call : calls) {
      if (!call.fill) {
        EXPECT_EQ(call.width, 0);
      }
    }
  }
}

// A span alpha of 0.5 times a group opacity of 0.5 gives a surface opacity of 0.25.
TEST_F(DrawText, OpacityIsSpanAlphaTimesGroupOpacity) {
  auto span_style = box("A");
  span_style.alpha = 0.5;
  std::vector<TextChild> children;
  children.push_back(span_child(span_style));
  auto calls = draw(children, 0.5f);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FLOAT_EQ(calls[0].opacity, 0.25f);
  EXPECT_FLOAT_EQ(calls[0].color.a, 1);  // the colour itself is passed unchanged
}

TEST_F(DrawText, HighlightingColoursOnlyInheritedFills) {
  const Color own{0.1f, 0.2f, 0.3f, 1};
  const HighlightTheme& gh = find_theme(renderer_core::theme_set(), "InspiredGitHub");
  // Converts the theme's 8-bit channels to the 0..1 floats of Color by dividing by 255.
  auto to_color = [](Color8 c) { return Color{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; };

  auto set = box("A");
  set.fill = own;
  auto inherited = box("B");
  inherited.fill = own;
  inherited.fill_inherited = true;
  std::vector<TextChild> children;
  children.push_back(text_test::group_child(1, {span_child(set), span_child(inherited)}));
  // Plain Text: every inherited glyph takes the theme's normal colour.
  auto calls = draw(children, 1, SharedStr("no-such-language"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].color, own);
  EXPECT_EQ(calls[1].color, to_color(gh.text_colors[0]));
  // Without a language the inherited colour stays.
  calls = draw(children);
  EXPECT_EQ(calls[1].color, own);
}

TEST_F(DrawText, HighlightPositionsOfLaterBlocks) {
  // Two blocks "ab" and "cd": the highlight text is "ab\ncd" and c sits at 3.
  std::vector<TextChild> children;
  auto a = box("ab");
  a.fill_inherited = true;
  auto c = box("cd");
  c.fill_inherited = true;
  children.push_back(span_child(a));
  children.push_back(span_child(c));
  // The highlight text is "ab", a newline, then "cd". That makes it 5 long, and the second block
  // starts at 3.
  TextHighlight h =
      qm_test::had(prepare_highlight(qm_test::render_context(), children, "", "InspiredGitHub"));
  EXPECT_EQ(h.runs.text_len, 5u);
  ASSERT_EQ(h.span_starts.size(), 2u);
  EXPECT_EQ(h.span_starts[1], std::vector<std::uint64_t>{3});

  // Runs start at 0 (red), 3 (blue) and 4 (green). c's first character is at position 3 and so
  // gets blue. Its second is at 4 and gets green.
  h.runs.runs = {{0, {255, 0, 0, 255}}, {3, {0, 0, 255, 255}}, {4, {0, 255, 0, 255}}};
  auto span_c = text_test::span(c);
  Color out;
  ASSERT_TRUE(glyph_fill_color(span_c, 1, 0, 0, &h, out));
  EXPECT_EQ(out, (Color{0, 0, 1, 1}));
  ASSERT_TRUE(glyph_fill_color(span_c, 1, 0, 1, &h, out));
  EXPECT_EQ(out, (Color{0, 1, 0, 1}));
  // Past the highlighted text: the span's own (inherited) colour.
  h.runs.text_len = 4;
  ASSERT_TRUE(glyph_fill_color(span_c, 1, 0, 1, &h, out));
  EXPECT_EQ(out, c.fill);
}

TEST_F(DrawText, HighlightRunsFollowTextLanguageAndTheme) {
  // The runs a thread remembers are served only for the same text, language
  // and theme.
  std::vector<TextChild> children;
  children.push_back(span_child(box("def f(x):\n    return 'x'  # y")));
  // Themes and languages repeat and alternate across two rounds. Runs kept from one call must
  // therefore never leak into a call with a different language or theme.
  const char* const themes[] = {"InspiredGitHub", "Solarized (dark)", "InspiredGitHub"};
  const char* const languages[] = {"py", "cpp", "", "py"};
  for (int round = 0; round < 2; ++round) {
    for (const char* theme : themes) {
      for (const char* language : languages) {
        const TextHighlight h =
            qm_test::had(prepare_highlight(qm_test::render_context(), children, language, theme));
        EXPECT_EQ(h.runs.runs, highlight_code(qm_test::syntax_repository(), "def f(x):\n    return 'x'  # y",
                                              language, theme)
                                   .runs)
            << language << " " << theme;
      }
    }
  }
  std::vector<TextChild> other;
  other.push_back(span_child(box("x = 1  # z")));
  const TextHighlight h =
      qm_test::had(prepare_highlight(qm_test::render_context(), other, "py", "InspiredGitHub"));
  // "x = 1  # z" is 10 characters. A new text with the same language and theme must get its own
  // runs.
  EXPECT_EQ(h.runs.text_len, 10u);
  EXPECT_EQ(h.runs.runs,
            highlight_code(qm_test::syntax_repository(), "x = 1  # z", "py", "InspiredGitHub").runs);
}

TEST_F(DrawText, HighlightLayoutStartsAreTheJoinedTextRanges) {
  // Glyph offsets point into the layout text, where a separator follows
  // every span but the last.
  std::vector<TextChild> children;
  children.push_back(span_child(box("x")));
  children.push_back(
      text_test::group_child(1, {span_child(box("ab")), span_child(box("cde")), span_child(box("f"))}));
  const TextHighlight h =
      qm_test::had(prepare_highlight(qm_test::render_context(), children, "", "InspiredGitHub"));
  ASSERT_EQ(h.layout_starts.size(), 2u);
  EXPECT_EQ(h.layout_starts[0], std::vector<std::uint64_t>{0});
  SpanList spans;
  collect_spans(children[1], spans);
  const JoinedText joined = join_span_texts(spans);
  ASSERT_EQ(h.layout_starts[1].size(), joined.ranges.size());
  for (std::size_t i = 0; i < joined.ranges.size(); ++i) {
    EXPECT_EQ(h.layout_starts[1][i], joined.ranges[i].start) << i;
  }
  // Highlight positions put only a newline between blocks and nothing between spans of one block.
  // So "ab" starts at 2, "cde" at 4 and "f" at 7. Layout starts also count the separator after
  // each span.
  EXPECT_EQ(h.span_starts[1], (std::vector<std::uint64_t>{2, 4, 7}));
}

// The cases show the rules. A move followed by another move keeps only the last one. Repeated
// closes collapse to one. A line after a close starts again from the subpath's start. A lone move,
// or any NaN coordinate, draws nothing.
TEST(BuildGlyphPath, FollowsThePathBuildingRules) {
  using S = PathSegment;
  auto M = [](float x, float y) { return S(seg::MoveTo{{x, y}}); };
  auto L = [](float x, float y) { return S(seg::LineTo{{x, y}}); };
  const S Z = seg::Close{};
  struct Case {
    PathSegments in;
    Point origin;
    bool drawn;
    PathSegments out;  // with dy = 10
  };
  // In the fourth case, M(0,-1) placed at origin (3,4) and moved down by 10 becomes (3,13). The
  // line after the close starts from there and reaches (4,15).
  const Case cases[] = {
      {{M(0, 0), M(1, 1), L(2, 1)}, {0, 0}, true, {M(1, 11), L(2, 11)}},
      {{M(0, 0), L(1, 0), Z, Z}, {0, 0}, true, {M(0, 10), L(1, 10), Z}},
      {{M(0, 0), L(1, 0), Z, L(1, 1)}, {0, 0}, true, {M(0, 10), L(1, 10), Z, M(0, 10), L(1, 11)}},
      // The shape placed at its origin, then moved down.
      {{M(0, -1), L(1, 0), Z, L(1, 1)}, {3, 4}, true, {M(3, 13), L(4, 14), Z, M(3, 13), L(4, 15)}},
      {{M(0, 0)}, {0, 0}, false, {}},
      {{M(0, 0), L(NAN, 1)}, {0, 0}, false, {}},
  };
  for (const auto& c : cases) {
    GlyphPath p;
    // The returned flag says whether anything is drawn. The segments are compared only when it is
    // true.
    EXPECT_EQ(build_glyph_path(c.in, c.origin, 10, p), c.drawn);
    if (c.drawn) {
      EXPECT_EQ(p.segments, c.out);
    }
  }
}

// A glyph without an outline but with a colour bitmap: its picture in the
// box its font gives it, drawn where a fill would be, never stroked.
TEST(DrawColourGlyphs, PicturesWhereTheFillWouldBe) {
  // This test is not in the fixture, so it loads both fonts itself.
  text_test::load_box_font();
  text_test::load_colour_font();
  // The stroke is visible, so a stroked picture would show up as an extra stroke call.
  text_test::SpanSpec colour{.text = std::string("A") + text_test::kColourGlyph,
                             .family = text_test::kColourFamily,
                             .size = 50,
                             .stroke = {0, 0, 1, 1},
                             .stroke_width = 2};
  {
    auto s = text_test::span(colour);
    const RenderTextSpan* refs[] = {&s};
    auto tr = thread_resources(qm_test::fonts());
    auto layout = layout_spans(qm_test::render_context(), *tr, refs);
    ASSERT_EQ(layout->glyphs.size(), 2u);
    // The A has an outline and no picture. The colour glyph has a picture and no segments.
    ASSERT_TRUE(layout->glyphs[0].shape);
    EXPECT_FALSE(layout->glyphs[0].shape->picture.png);
    ASSERT_TRUE(layout->glyphs[1].shape);
    EXPECT_TRUE(layout->glyphs[1].shape->segments.empty());
    const GlyphPicture* picture = &layout->glyphs[1].shape->picture;
    ASSERT_TRUE(picture->png);
    // Pixels are looked up in the render context's picture store using the picture's png handle.
    const GlyphPixelsRef pixels = qm_test::render_context().glyph_pictures().pixels(picture->png);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 8u);
    EXPECT_EQ(pixels->height, 8u);
    EXPECT_EQ(pixels->rgba(3, 3), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // Placed after the A's advance, its top on the line's top.
    EXPECT_FLOAT_EQ(layout->glyphs[1].x + picture->x, 30);
    EXPECT_FLOAT_EQ(layout->glyphs[1].y + picture->y, 0);
    // The 8x8 bitmap is drawn in a 40x40 box, whatever its pixel size.
    EXPECT_FLOAT_EQ(picture->width, 40);
    EXPECT_FLOAT_EQ(picture->height, 40);
  }

  struct Case {
    Color fill;
    double alpha;
    float group_opacity;
    std::size_t pictures;
    float opacity;
  };
  // Span alpha and group opacity multiply into the opacity. The fill's own alpha stays in the
  // colour, and a fully transparent fill skips the picture.
  const Case cases[] = {
      {{0, 0, 0, 1}, 1, 1, 1, 1},
      {{0, 0, 0, 1}, 0.5, 0.5, 1, 0.25},
      {{0, 0, 0, 0.5}, 1, 1, 1, 1},  // the fill's alpha goes with the colour
      {{0, 0, 0, 0}, 1, 1, 0, 0},    // no fill, no picture
  };
  for (const Case& c : cases) {
    text_test::SpanSpec styled = colour;
    styled.fill = c.fill;
    styled.alpha = c.alpha;
    std::vector<TextChild> children;
    // A one-line box block at size 10 puts the colour block 10 lower.
    children.push_back(text_test::span_child({.text = "A", .family = kBoxFamily, .size = 10}));
    children.push_back(text_test::span_child(styled));
    RecordingSurface s;
    ASSERT_TRUE(
        draw_text(qm_test::render_context(), s, children, c.group_opacity, std::nullopt, std::nullopt).ok());
    ASSERT_EQ(s.pictures.size(), c.pictures) << c.fill.a;
    // The A of both blocks is outlined; the picture is neither filled nor stroked.
    EXPECT_EQ(std::count_if(s.calls.begin(), s.calls.end(), [](const Call& k) { return !k.fill; }),
              std::ptrdiff_t{1});
    if (!c.pictures) continue;
    const PictureCall& p = s.pictures.front();
    EXPECT_FLOAT_EQ(p.dy, 10);  // under the first block
    EXPECT_FLOAT_EQ(p.picture.width, 40);
    EXPECT_FLOAT_EQ(p.fill.a, c.fill.a);
    EXPECT_FLOAT_EQ(p.opacity, c.opacity);
  }
}

}  // namespace
