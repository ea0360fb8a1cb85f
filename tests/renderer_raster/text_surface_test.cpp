// Text nodes drawn through render_scene: the raster text surface with the
// shared paint rules.

#include "renderer_raster/text_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "renderer_core/base/thread_pools.hpp"
#include "renderer_core/font_dir_fixture.hpp"
#include "renderer_core/test_font.hpp"
#include "renderer_core/text/glyph_pictures.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "renderer_core/text_fixtures.hpp"
#include "renderer_raster/render.hpp"
#include "support/image_fixtures.hpp"
#include "support/raster_scene.hpp"
#include "support/render_context.hpp"

namespace {

using namespace raster_test;
using renderer_raster::render_scene;

constexpr const char* kBlock = "\u2588";

RenderNode text_node(double x, double y, std::vector<TextChild> children,
                     std::optional<SharedStr> lang = std::nullopt) {
  node::Text t;
  t.x = x;
  t.y = y;
  t.sh_language = std::move(lang);
  t.children = std::move(children);
  return RenderNode{0, std::move(t)};
}

// The bounds, in text coordinates, of the glyph whose cluster starts at byte
// `offset` of a one-span block.
GlyphPath glyph_at(const RenderTextSpan& s, std::uint32_t offset = 0) {
  const RenderTextSpan* refs[] = {&s};
  auto tr = thread_resources(qm_test::fonts());
  auto layout = layout_spans(qm_test::render_context(), *tr, refs);
  GlyphPath p;
  for (const auto& g : layout->glyphs) {
    if (g.text_offset == offset && g.shape && build_glyph_path(g.shape->segments, {g.x, g.y}, 0, p)) return p;
  }
  ADD_FAILURE() << "no glyph at " << offset;
  return p;
}

class TextPixels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {}
  static text_test::SpanSpec block() { return {.text = kBlock, .size = 60}; }

  // A block glyph of DejaVu Sans at size 60 placed at (10, 10).
  Pixmap render(const text_test::SpanSpec& span_style, float scale = 1,
                RenderNode wrap(RenderNode) = nullptr) {
    RenderNode n = text_node(10, 10, {text_test::span_child(span_style)});
    if (wrap) n = wrap(std::move(n));
    auto p = render_scene(qm_test::render_context(), scene(120, 120, kNone, {std::move(n)}), scale);
    EXPECT_TRUE(p.ok());
    return std::move(*p);
  }
  GlyphPath b = glyph_at(text_test::span(block()));
  std::uint32_t cx() const { return static_cast<std::uint32_t>(10 + (b.min_x + b.max_x) / 2); }
  std::uint32_t cy() const { return static_cast<std::uint32_t>(10 + (b.min_y + b.max_y) / 2); }
  std::uint32_t left() const { return static_cast<std::uint32_t>(std::floor(10 + b.min_x)); }
};

TEST_F(TextPixels, FillOpacityAndUnusableColours) {
  const struct {
    Color fill;
    double alpha;
    Rgba8 want;
  } cases[] = {
      {kRed, 1, {255, 0, 0, 255}},
      {kRed, 0.5, {128, 0, 0, 128}},
      {{1.5f, 0, 0, 1}, 1, {0, 0, 0, 255}},  // unusable: opaque black
      {{0, 0, 1, 0}, 1, {0, 0, 0, 0}},       // alpha 0 fills nothing
  };
  for (const auto& c : cases) {
    auto span_style = block();
    span_style.fill = c.fill;
    span_style.alpha = c.alpha;
    Pixmap p = render(span_style);
    EXPECT_TRUE(px_near(p, cx(), cy(), c.want)) << c.fill.r << " " << c.alpha;
    EXPECT_TRUE(px_near(p, 2, 2, {0, 0, 0, 0}));
  }
}

TEST_F(TextPixels, StrokeOnlyAndHairline) {
  auto span_style = block();
  span_style.fill = kNone;
  span_style.stroke = kBlue;
  span_style.stroke_width = 6;
  Pixmap wide = render(span_style);
  EXPECT_TRUE(px_near(wide, cx(), cy(), {0, 0, 0, 0}));
  EXPECT_TRUE(px_near(wide, left() + 1, cy(), {0, 0, 255, 255}));

  span_style.stroke_width = 0;  // one device pixel, also at scale 2
  Pixmap hair = render(span_style, 2);
  const auto edge = static_cast<std::uint32_t>(std::lround(2 * (10 + b.min_x)));
  EXPECT_GT(int{hair.pixel(edge, 2 * cy())[3]} + int{hair.pixel(edge - 1, 2 * cy())[3]}, 200);
  EXPECT_TRUE(px_near(hair, edge + 3, 2 * cy(), {0, 0, 0, 0}));
}

TEST_F(TextPixels, HighlightedColoursReplaceOnlyInheritedFills) {
  // 'xx' after an assignment is a Python string: InspiredGitHub's #183691.
  auto span_style = block();
  span_style.text = std::string("x = '") + kBlock + "'";
  span_style.size = 30;
  span_style.fill_inherited = true;
  const auto at = static_cast<std::uint32_t>(span_style.text.find(kBlock));
  GlyphPath g = glyph_at(text_test::span(span_style), at);
  const auto x = static_cast<std::uint32_t>(10 + (g.min_x + g.max_x) / 2);
  const auto y = static_cast<std::uint32_t>(10 + (g.min_y + g.max_y) / 2);
  const struct {
    bool inherited;
    const char* lang;
    Rgba8 want;
  } cases[] = {
      {true, "py", {0x18, 0x36, 0x91, 255}},
      {false, "py", {0, 255, 0, 255}},    // set on the span: kept
      {true, nullptr, {0, 255, 0, 255}},  // no language: no highlighting
  };
  for (const auto& c : cases) {
    span_style.fill = {0, 1, 0, 1};
    span_style.fill_inherited = c.inherited;
    std::optional<SharedStr> lang;
    if (c.lang) lang = SharedStr(c.lang);
    auto p = render_scene(
        qm_test::render_context(),
        scene(200, 60, kNone, {text_node(10, 10, {text_test::span_child(span_style)}, lang)}), 1);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(px_near(*p, x, y, c.want)) << c.inherited << " " << (c.lang ? c.lang : "-");
  }
}

TEST_F(TextPixels, BlocksStackAndGroupsFade) {
  // Two blocks: the second starts one line height lower.
  auto span_style = block();
  span_style.size = 20;
  span_style.fill = kRed;
  auto first = text_test::span(span_style);
  const RenderTextSpan* refs[] = {&first};
  float line = 0;
  {
    auto tr = thread_resources(qm_test::fonts());
    line = layout_spans(qm_test::render_context(), *tr, refs)->height;
  }
  GlyphPath g = glyph_at(first);
  node::Group grp =
      group(0, 0, 120, 120,
            {text_node(10, 10, {text_test::span_child(span_style), text_test::span_child(span_style)})});
  grp.alpha = 0.5;
  auto p = render_scene(qm_test::render_context(), scene(120, 120, kNone, {as_node(std::move(grp))}), 1);
  ASSERT_TRUE(p.ok());
  const auto x = static_cast<std::uint32_t>(10 + (g.min_x + g.max_x) / 2);
  const auto y = static_cast<std::uint32_t>(10 + (g.min_y + g.max_y) / 2);
  EXPECT_TRUE(px_near(*p, x, y, {128, 0, 0, 128}));
  EXPECT_TRUE(px_near(*p, x, static_cast<std::uint32_t>(y + line), {128, 0, 0, 128}));
}

TEST_F(TextPixels, SingularTransformDrawsNothing) {
  auto span_style = block();
  span_style.fill = kRed;
  Pixmap p = render(span_style, 1, [](RenderNode n) {
    node::Group g = group(0, 0, 10, 10, {std::move(n)});
    g.scale_x = 0;
    return as_node(std::move(g));
  });
  for (std::uint32_t y = 0; y < 120; y += 5) {
    for (std::uint32_t x = 0; x < 120; x += 5) ASSERT_EQ(p.pixel(x, y)[3], 0) << x << "," << y;
  }
}

// Static text is drawn from coverage masks from its second frame on: the
// result matches the cairo fills of the first frame within one level.
TEST_F(TextPixels, MaskedGlyphsMatchDirectFills) {
  auto span_style = block();
  span_style.text = "Quillmote \u00e9t\u00e9 fig. 42";
  span_style.size = 23.7;
  span_style.fill = {0.2f, 0.5f, 0.9f, 0.8f};
  node::Group clipped = group(3.3, 2.1, 300, 90, {text_node(1.25, 4.5, {text_test::span_child(span_style)})});
  clipped.clip_w = 0.8;  // an offscreen with a device offset
  clipped.rotation = 2;
  RenderScene s =
      scene(320, 100, kWhite,
            {text_node(10.4, 60.7, {text_test::span_child(span_style)}), as_node(std::move(clipped))});
  // The first frame masks every glyph anew: what this thread keeps goes
  // at its next frame.
  renderer_core::ThreadPools::process().empty(renderer_core::ThreadPools::What::everything);
  for (float scale : {1.0f, 1.5f}) {
    auto first = render_scene(qm_test::render_context(), s, scale);
    auto second = render_scene(qm_test::render_context(), s, scale);
    auto third = render_scene(qm_test::render_context(), s, scale);
    ASSERT_TRUE(first.ok() && second.ok() && third.ok());
    int worst = 0, inked = 0;
    for (std::uint32_t y = 0; y < first->height(); ++y) {
      for (std::uint32_t x = 0; x < first->width(); ++x) {
        Rgba8 a = first->pixel(x, y), c = third->pixel(x, y);
        ASSERT_EQ(second->pixel(x, y), c);
        if (a[0] != 255) ++inked;
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int{a[k]} - int{c[k]}));
      }
    }
    EXPECT_LE(worst, 1) << "scale " << scale;
    EXPECT_GT(inked, 500) << "scale " << scale;
  }
}

// A colour glyph (a bitmap without an outline): its picture scaled into
// its box, at the span's alpha, on both scales. The test font's red 8 × 8
// picture fills 40 × 40 at size 50 from the node's corner (10, 10).
TEST(ColourGlyphPixels, DrawnFromTheirBitmapsScaled) {
  text_test::load_colour_font();
  const struct {
    double alpha;
    Color fill;
    float scale;
    Rgba8 inside;
  } cases[] = {
      {1, kBlack, 1, {255, 0, 0, 255}},
      {0.5, kBlack, 1, {128, 0, 0, 128}},
      {1, {1.5f, 0, 0, 1}, 1, {255, 0, 0, 255}},  // an unusable fill counts as opaque black
      {1, kNone, 1, {0, 0, 0, 0}},                // no fill, no picture
      {1, kBlack, 3, {255, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alpha << " " << c.fill.a << " " << c.scale);
    RenderNode n = text_node(10, 10,
                             {text_test::span_child({.text = text_test::kColourGlyph,
                                                     .family = text_test::kColourFamily,
                                                     .size = 50,
                                                     .fill = c.fill,
                                                     .alpha = c.alpha})});
    auto p = render_scene(qm_test::render_context(), scene(60, 60, kNone, {std::move(n)}), c.scale);
    ASSERT_TRUE(p.ok());
    const auto at = [&](double v) { return static_cast<std::uint32_t>(v * c.scale); };
    EXPECT_TRUE(px_near(*p, at(30), at(30), c.inside));
    EXPECT_TRUE(px_near(*p, at(11), at(11), c.inside));  // the picture reaches its box's corners
    EXPECT_TRUE(px_near(*p, at(49), at(49), c.inside));
    EXPECT_TRUE(px_near(*p, at(5), at(30), kClearPx));
    EXPECT_TRUE(px_near(*p, at(55), at(30), kClearPx));
    EXPECT_TRUE(px_near(*p, at(30), at(55), kClearPx));
  }
}

// A text of forty glyphs, each its own 256 × 256 picture, drawn with a
// picture budget of two of them: the frame is the same as with all of them
// at hand, frame after frame, the cache never holds more than its budget,
// and the pictures beyond it are decoded again for every frame.
TEST(ColourGlyphPixels, PicturesBeyondTheBudgetAreDecodedAgainAndDrawTheSame) {
  static qm_test::TempDir dir;
  const auto [font, text] = test_font::pictures_font(
      "QM Forty Pictures", 40, 0xE100, 256,
      [](int i) {
        return test_support::rgba_png(256, 256, [i](std::uint32_t x, std::uint32_t y) {
          return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(6 * i), static_cast<std::uint8_t>(x),
                                             static_cast<std::uint8_t>(y), 255};
        });
      },
      10);
  test_font::write_file(dir / "forty.ttf", font);
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
  const RenderScene s = scene(
      260, 110, kNone,
      {text_node(0, 0, {text_test::span_child({.text = text, .family = "QM Forty Pictures", .size = 25})})});

  renderer_core::GlyphPictureCache& pictures = qm_test::render_context().glyph_pictures();
  const std::size_t budget = pictures.set_budget(std::size_t{2} * 256 * 256 * 4 + 512);
  pictures.clear();
  auto frame = [&] {
    auto p = render_scene(qm_test::render_context(), s, 1);
    EXPECT_TRUE(p.ok());
    return p ? p->rgba_premultiplied() : std::vector<std::uint8_t>{};
  };
  std::uint64_t decodes = pictures.decodes();
  const auto first = frame();
  EXPECT_GE(pictures.decodes() - decodes, 40u);
  EXPECT_LE(pictures.bytes(), std::size_t{2} * 256 * 256 * 4 + 512);
  decodes = pictures.decodes();
  EXPECT_EQ(frame(), first);
  EXPECT_GE(pictures.decodes() - decodes, 38u);
  EXPECT_LE(pictures.size(), 2u);

  pictures.set_budget(budget);
  pictures.clear();
  EXPECT_EQ(frame(), first);  // every picture decoded once, kept
  decodes = pictures.decodes();
  EXPECT_EQ(frame(), first);
  EXPECT_EQ(pictures.decodes(), decodes);
  // The pictures are where their glyphs are: the tenth glyph's shows its
  // red, the picture's own gradient under it.
  auto p = render_scene(qm_test::render_context(), s, 1);
  ASSERT_TRUE(p.ok());
  const Rgba8 tenth = p->pixel(9 * 15 + 7, 10);
  EXPECT_NEAR(tenth[0], 54, 3);
  EXPECT_NEAR(tenth[3], 255, 1);
}

// Code whose highlighting module cannot be had fails the frame with the
// module's error; plain text in the same context draws.
TEST_F(TextPixels, CodeWithoutItsModuleFailsTheFrame) {
  renderer_core::RenderContext render(qm_test::without_modules());
  auto red = block();
  red.fill = kRed;
  const RenderNode code = text_node(10, 10, {text_test::span_child(red)}, SharedStr("py"));
  auto failed = render_scene(render, scene(120, 120, kNone, {code}), 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, common::ErrorKind::module_missing);
  EXPECT_EQ(failed.error().message.rfind("cannot load the syntax highlighting module: ", 0), 0u)
      << failed.error().message;
  auto drawn =
      render_scene(render, scene(120, 120, kNone, {text_node(10, 10, {text_test::span_child(red)})}), 1);
  ASSERT_TRUE(drawn.ok()) << drawn.error().message;
  EXPECT_TRUE(px_near(*drawn, cx(), cy(), {255, 0, 0, 255}));
}

}  // namespace
