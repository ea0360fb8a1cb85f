#include "renderer_raster/text_surface.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "renderer_core/text_layout.hpp"
#include "renderer_core/thread_resources.hpp"
#include "renderer_core/text_fixtures.hpp"

namespace {

using namespace renderer_core;
using renderer_raster::CairoTextSurface;

struct Rgba {
  int r, g, b, a;  // premultiplied
};

class Canvas {
 public:
  Canvas(int w, int h)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy),
        cr_(cairo_create(surface_.get()), cairo_destroy) {}
  cairo_t* cr() { return cr_.get(); }
  Rgba at(int x, int y) {
    cairo_surface_flush(surface_.get());
    const unsigned char* row =
        cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF),
            static_cast<int>(v >> 24)};
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
};

void expect_near(Rgba got, Rgba want, const char* what) {
  EXPECT_LE(std::abs(got.r - want.r), 1) << what;
  EXPECT_LE(std::abs(got.g - want.g), 1) << what;
  EXPECT_LE(std::abs(got.b - want.b), 1) << what;
  EXPECT_LE(std::abs(got.a - want.a), 1) << what;
}

constexpr const char* kBlock = "\u2588";

// The bounds of the first drawn glyph of a span, in text coordinates.
GlyphPath first_glyph(const RenderTextSpan& s) {
  const RenderTextSpan* refs[] = {&s};
  auto tr = thread_resources();
  auto layout = layout_spans(*tr, refs);
  GlyphPath p;
  for (const auto& g : layout->glyphs) {
    if (build_glyph_path(g.segments, 0, p)) return p;
  }
  ADD_FAILURE() << "no glyph";
  return p;
}

class TextSurfacePixels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { text_test::init_resources(); }

  // Draws one block glyph of DejaVu Sans at size 60 translated by (10, 10).
  void draw(const text_test::SpanSpec& spec, float opacity = 1, cairo_matrix_t m = translate(10, 10),
            std::optional<SharedStr> lang = std::nullopt) {
    std::vector<TextChild> children;
    children.push_back(text_test::span_child(spec));
    CairoTextSurface surface(canvas.cr(), m);
    draw_text(surface, children, opacity, lang, std::nullopt);
  }
  static cairo_matrix_t translate(double x, double y) {
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, x, y);
    return m;
  }
  static text_test::SpanSpec block() { return {.text = kBlock, .size = 60}; }

  Canvas canvas{120, 120};
  GlyphPath bounds = first_glyph(text_test::span(block()));
  int cx() const { return static_cast<int>(10 + (bounds.min_x + bounds.max_x) / 2); }
  int cy() const { return static_cast<int>(10 + (bounds.min_y + bounds.max_y) / 2); }
  int left() const { return static_cast<int>(std::floor(10 + bounds.min_x)); }
};

TEST_F(TextSurfacePixels, FillsWithTheSpanColour) {
  auto spec = block();
  spec.fill = {1, 0, 0, 1};
  draw(spec);
  expect_near(canvas.at(cx(), cy()), {255, 0, 0, 255}, "inside");
  expect_near(canvas.at(2, 2), {0, 0, 0, 0}, "outside");
}

TEST_F(TextSurfacePixels, OpacityAndUnusableColours) {
  auto half = block();
  half.fill = {1, 0, 0, 1};
  half.alpha = 0.5;
  draw(half);
  expect_near(canvas.at(cx(), cy()), {128, 0, 0, 128}, "alpha 0.5");

  Canvas other(120, 120);
  auto bad = block();
  bad.fill = {1.5f, 0, 0, 1};
  std::vector<TextChild> children{text_test::span_child(bad)};
  CairoTextSurface surface(other.cr(), translate(10, 10));
  draw_text(surface, children, 1, std::nullopt, std::nullopt);
  expect_near(other.at(cx(), cy()), {0, 0, 0, 255}, "component 1.5 draws black");
}

TEST_F(TextSurfacePixels, StrokeOnlyAndHairline) {
  auto spec = block();
  spec.fill = {1, 0, 0, 0};
  spec.stroke = {0, 0, 1, 1};
  spec.stroke_width = 6;
  draw(spec);
  expect_near(canvas.at(cx(), cy()), {0, 0, 0, 0}, "centre unfilled");
  expect_near(canvas.at(left() + 1, cy()), {0, 0, 255, 255}, "on the outline");

  Canvas hair(120, 120);
  spec.stroke_width = 0;
  std::vector<TextChild> children{text_test::span_child(spec)};
  CairoTextSurface surface(hair.cr(), translate(10, 10));
  draw_text(surface, children, 1, std::nullopt, std::nullopt);
  const int edge = static_cast<int>(std::lround(10 + bounds.min_x));
  int touched = hair.at(edge, cy()).a + hair.at(edge - 1, cy()).a;
  EXPECT_GT(touched, 200) << "a one-pixel line at the edge";
  expect_near(hair.at(edge + 3, cy()), {0, 0, 0, 0}, "hairline is thin");
}

TEST_F(TextSurfacePixels, HighlightedColours) {
  // '██' in Python is a string: inherited fills take the theme's string
  // colour, a span's own fill colour stays.
  auto code = block();
  code.text = std::string("x = '") + kBlock + kBlock + "'";
  code.fill_inherited = true;
  code.size = 30;
  draw(code, 1, translate(0, 10), SharedStr("py"));
  auto s = text_test::span(code);
  const RenderTextSpan* refs[] = {&s};
  GlyphPath second;
  {
    auto tr = thread_resources();
    auto layout = layout_spans(*tr, refs);
    const std::uint32_t block_offset = static_cast<std::uint32_t>(code.text.find(kBlock));
    for (const auto& g : layout->glyphs) {
      if (g.text_offset == block_offset) {
        ASSERT_TRUE(build_glyph_path(g.segments, 0, second));
      }
    }
    ASSERT_GT(second.width(), 5);
  }
  const int x = static_cast<int>((second.min_x + second.max_x) / 2);
  const int y = static_cast<int>(10 + (second.min_y + second.max_y) / 2);
  expect_near(canvas.at(x, y), {0x18, 0x36, 0x91, 255}, "InspiredGitHub string");

  Canvas own(120, 120);
  code.fill_inherited = false;
  code.fill = {0, 1, 0, 1};
  std::vector<TextChild> children{text_test::span_child(code)};
  CairoTextSurface surface(own.cr(), translate(0, 10));
  draw_text(surface, children, 1, SharedStr("py"), std::nullopt);
  expect_near(own.at(x, y), {0, 255, 0, 255}, "own fill colour");
}

TEST_F(TextSurfacePixels, TransformScalesAndSingularDrawsNothing) {
  auto spec = block();
  spec.fill = {0, 0, 1, 1};
  cairo_matrix_t half;
  cairo_matrix_init(&half, 0.5, 0, 0, 0.5, 10, 10);
  draw(spec, 1, half);
  const int x = static_cast<int>(10 + (bounds.min_x + bounds.max_x) / 4);
  const int y = static_cast<int>(10 + (bounds.min_y + bounds.max_y) / 4);
  expect_near(canvas.at(x, y), {0, 0, 255, 255}, "half size");
  expect_near(canvas.at(cx() + 20, cy() + 20), {0, 0, 0, 0}, "outside the half-size glyph");

  Canvas none(120, 120);
  cairo_matrix_t singular;
  cairo_matrix_init(&singular, 0, 0, 0, 0, 10, 10);
  std::vector<TextChild> children{text_test::span_child(spec)};
  CairoTextSurface surface(none.cr(), singular);
  draw_text(surface, children, 1, std::nullopt, std::nullopt);
  EXPECT_EQ(cairo_status(none.cr()), CAIRO_STATUS_SUCCESS);
  for (int yy = 0; yy < 120; yy += 7) {
    for (int xx = 0; xx < 120; xx += 7) ASSERT_EQ(none.at(xx, yy).a, 0);
  }
}

TEST(TextSurfaceColours, UsableColourAndPaintAlpha) {
  using renderer_raster::paint_alpha;
  using renderer_raster::usable_color;
  EXPECT_EQ(usable_color({0.5f, 0, 1, 1}), (Color{0.5f, 0, 1, 1}));
  EXPECT_EQ(usable_color({-0.1f, 0, 0, 1}), (Color{0, 0, 0, 1}));
  EXPECT_EQ(usable_color({NAN, 0, 0, 0.5f}), (Color{0, 0, 0, 1}));
  EXPECT_FLOAT_EQ(paint_alpha(0.5f, 0.5f), 0.25f);
  EXPECT_FLOAT_EQ(paint_alpha(1, 3), 1);
  EXPECT_FLOAT_EQ(paint_alpha(1, -1), 0);
  EXPECT_FLOAT_EQ(paint_alpha(1, INFINITY), 0);
  EXPECT_FLOAT_EQ(paint_alpha(NAN, 1), 0);
}

}  // namespace
