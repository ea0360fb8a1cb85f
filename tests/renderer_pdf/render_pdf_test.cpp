// render_pdf: pages and their sizes, the failures, colours and opacities,
// and pages that show what the raster back end draws for the same scene.

#include "renderer_pdf/render_pdf.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>

#include "pdf_test_util.hpp"
#include "renderer_core/font_dir_fixture.hpp"
#include "renderer_core/test_font.hpp"
#include "renderer_core/text_fixtures.hpp"
#include "renderer_pdf/image_draw.hpp"
#include "renderer_pdf/pdf_paint.hpp"
#include "support/image_fixtures.hpp"
#include "support/pdf_streams.hpp"
#include "support/render_context.hpp"

namespace {

using namespace pdf_test;
using pdf_test::render_pdf;
using qm_test::PageSize;
using qm_test::TempDir;

constexpr Color kGrey{0.2f, 0.2f, 0.2f, 1};
constexpr Color kGreen{0, 0.6f, 0, 1};
const std::vector<int> kGreyPx{51, 51, 51};

TEST(RenderPdf, OnePagePerSceneAtTheScenesSize) {
  TempDir dir;
  const std::vector<RenderScene> scenes = {scene(1920, 1080, kBlack), scene(300.5, 200, kWhite),
                                           scene(10, 10, kRed), scene(1920, 1080, kBlack)};
  auto bytes = render_pdf(scenes);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  EXPECT_EQ(as_text(*bytes).rfind("%PDF-", 0), 0u);
  EXPECT_EQ(qm_test::pdf_page_sizes(write_pdf(dir, *bytes)),
            (std::vector<PageSize>{{1920, 1080}, {300.5, 200}, {10, 10}, {1920, 1080}}));

  auto blank = render_pdf(std::vector<RenderScene>{});
  ASSERT_TRUE(blank.ok()) << blank.error().message;
  EXPECT_EQ(qm_test::pdf_page_sizes(write_pdf(dir, *blank, "blank.pdf")),
            (std::vector<PageSize>{{595, 842}}));
}

TEST(RenderPdf, AnInvalidSceneSizeFailsTheWholeCall) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> sizes[] = {{0, 10},
                                             {10, -1},
                                             {NAN, 10},
                                             {10, NAN},
                                             {kInf, 10},
                                             {1e39, 10},
                                             {10, std::numeric_limits<float>::max()},
                                             {-0.0, 5}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const std::vector<RenderScene> scenes = {scene(20, 20, kWhite), scene(w, h, kWhite),
                                             scene(20, 20, kWhite)};
    auto bytes = render_pdf(scenes);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message, "invalid scene dimensions");
  }
}

TEST(RenderPdf, WriterFailuresCarryTheWritersText) {
  EXPECT_EQ(renderer_pdf::pdf_serialization_error(CAIRO_STATUS_WRITE_ERROR).message,
            "PDF serialization error: error while writing to output stream");
  // A page and a shape larger than the writer can lay out: an error, not
  // a broken document.
  auto bytes =
      render_pdf(std::vector<RenderScene>{scene(1e7, 100, kWhite, {rect(10, 10, 5e6, 50, fill(kRed))})});
  if (!bytes.ok()) {
    EXPECT_EQ(bytes.error().message.rfind("PDF serialization error: ", 0), 0u) << bytes.error().message;
  }
}

TEST(RenderPdf, ColourBytesAndOpacities) {
  const struct {
    Color c;
    std::array<std::uint8_t, 3> want;
  } colours[] = {
      {{0.5f, 0.25f, 1.0f, 0.5f}, {127, 63, 255}},
      {{-0.2f, 1.3f, 0.2f, 1}, {0, 255, 51}},
      {{NAN, 0.999f, 0.001f, 1}, {0, 254, 0}},
  };
  for (const auto& c : colours) EXPECT_EQ(renderer_pdf::pdf_rgb(c.c), c.want) << c.c.r;

  const std::pair<float, float> opacities[] = {
      {0.5f, 0.5f}, {-1, 0}, {2, 1}, {NAN, 0}, {std::numeric_limits<float>::infinity(), 0}};
  for (auto [v, want] : opacities) EXPECT_EQ(renderer_pdf::pdf_opacity(v), want) << v;
}

TEST(RenderPdf, BackgroundAtItsAlphaOverThePaper) {
  const RgbImage page = pdf_pixels(scene(40, 30, {0.5f, 0.25f, 1.0f, 0.5f}));
  // (127, 63, 255) at opacity 0.5 over white.
  EXPECT_TRUE(rgb_near(page, 20, 15, {191, 159, 255}));
  EXPECT_TRUE(rgb_near(pdf_pixels(scene(40, 30, {1, 0, 0, 0})), 20, 15, {255, 255, 255}));
}

// A scene with every placement rule in play: z-order, group opacity without
// compositing, a clip, rotation about a pivot, scaling, ellipses, strokes
// and paths.
RenderScene placement_scene() {
  std::vector<RenderNode> nodes;
  nodes.push_back(rect(10, 10, 60, 40, fill(kRed)));
  nodes.push_back(rect(40, 30, 60, 30, fill(kBlue), -1));  // later, but below

  auto faded = group(110, 10, 80, 40, {rect(0, 0, 50, 40, fill(kWhite)), rect(30, 0, 50, 40, fill(kWhite))});
  faded.alpha = 0.5;
  nodes.push_back(as_node(faded));

  auto clipped = group(10, 70, 60, 40, {rect(0, 0, 60, 40, fill(kGreen))});
  clipped.clip_w = 0.5;
  nodes.push_back(as_node(clipped));

  auto turned = group(120, 70, 40, 20, {rect(0, 0, 40, 10, fill(kWhite))});
  turned.rotation = 90;
  turned.pivot_x = turned.pivot_y = 0.5;
  nodes.push_back(as_node(turned));

  auto scaled = group(170, 70, 10, 10, {ellipse(0, 0, 10, 10, fill(kBlue))});
  scaled.scale_x = 2;
  scaled.scale_y = 3;
  nodes.push_back(as_node(scaled));

  nodes.push_back(ellipse(80, 70, 30, 40, ShapeStyle{kRed, kWhite, 4, 1}));
  nodes.push_back(
      path({PathCmd(path_cmd::Move{0, 10, 118}), PathCmd(path_cmd::Line{0, 190, 118})}, stroke(kWhite, 3)));
  return scene(200, 125, kGrey, std::move(nodes));
}

TEST(RenderPdf, PagesShowWhatTheRasterFrameShows) {
  const RenderScene s = placement_scene();
  const RgbImage pdf = pdf_pixels(s);
  const RgbImage raster = raster_pixels(s);
  ASSERT_EQ(pdf.width, 200u);
  ASSERT_EQ(pdf.height, 125u);

  const struct {
    std::uint32_t x, y;
    std::vector<int> want;
    const char* what;
  } points[] = {
      {50, 40, {255, 0, 0}, "red over the blue that comes later at z -1"},
      {90, 55, {0, 0, 255}, "blue outside the red"},
      {120, 30, {153, 153, 153}, "one half-opaque white"},
      {150, 30, {204, 204, 204}, "two half-opaque whites: no group compositing"},
      {20, 90, {0, 153, 0}, "left half of the clipped group"},
      {60, 90, kGreyPx, "right half, clipped away"},
      {145, 65, {255, 255, 255}, "rotated clockwise about the pivot"},
      {135, 65, kGreyPx, "where the rectangle was before the turn"},
      {179, 85, {0, 0, 255}, "ellipse scaled 2 x 3"},
      {95, 90, {255, 0, 0}, "ellipse fill"},
      {80, 90, {255, 255, 255}, "ellipse stroke"},
      {100, 118, {255, 255, 255}, "stroked path"},
      {100, 122, kGreyPx, "beside the path"},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(p.what);
    EXPECT_TRUE(rgb_near(pdf, p.x, p.y, p.want, 2));
    EXPECT_TRUE(rgb_near(raster, p.x, p.y, p.want, 2));
  }
  // Beyond the chosen points only anti-aliased edges may differ.
  EXPECT_LT(differing_share(pdf, raster, 24), 0.02);
}

TEST(RenderPdf, NestedOpacitiesMultiply) {
  // alpha 0.5 on the rectangle, 0.5 on the group, 0.5 on the fill: 0.125.
  auto g = group(0, 0, 40, 40, {rect(0, 0, 40, 40, ShapeStyle{{0, 0, 0, 0.5f}, kNone, 0, 0.5})});
  g.alpha = 0.5;
  const RgbImage page = pdf_pixels(scene(40, 40, kWhite, {as_node(g)}));
  EXPECT_TRUE(rgb_near(page, 20, 20, {223, 223, 223}));
}

// Where the raster back end draws nothing, the page shows nothing either.
TEST(RenderPdf, WhatTheRasterFrameLeavesOutStaysOut) {
  auto with_clip = [](double cx, double cy, double cw, double ch) {
    auto g = group(10, 10, 40, 20, {rect(-5, -5, 50, 30, fill(kRed))});
    g.clip_x = cx, g.clip_y = cy, g.clip_w = cw, g.clip_h = ch;
    return as_node(g);
  };
  auto with_alpha = [](double alpha) {
    auto g = group(0, 0, 60, 40, {rect(0, 0, 60, 40, fill(kRed))});
    g.alpha = alpha;
    return as_node(g);
  };
  const struct {
    RenderNode node;
    bool drawn;  // at (20, 20)
    const char* what;
  } cases[] = {
      {with_clip(0, 0, 1, 1), true, "no clip"},
      {with_clip(0, 0, 0.5, 1), true, "left half"},
      {with_clip(0.5, 0, 0.5, 1), false, "right half only"},
      {with_clip(0, 0, -0.5, 1), false, "inverted clip hides the group"},
      {with_clip(0, 0, 0, 1), false, "empty clip"},
      {with_clip(0, 0, 0.5, NAN), false, "NaN clip height"},
      {with_clip(0, 0, NAN, 1), true, "NaN width fails the clip test: no clip"},
      {rect(40, 0, -30, 40, fill(kRed)), false, "negative rectangle"},
      {ellipse(50, 0, -40, 40, fill(kRed)), false, "negative ellipse"},
      {ellipse(0, 0, 40, NAN, fill(kRed)), false, "NaN ellipse"},
      {with_alpha(NAN), false, "NaN opacity"},
      {with_alpha(std::numeric_limits<double>::infinity()), false, "infinite opacity"},
      {with_alpha(-1), false, "negative opacity"},
      {with_alpha(3), true, "opacity above 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RenderScene s = scene(60, 40, kWhite, {c.node});
    const std::vector<int> want = c.drawn ? std::vector<int>{255, 0, 0} : std::vector<int>{255, 255, 255};
    EXPECT_TRUE(rgb_near(pdf_pixels(s), 20, 20, want));
  }
}

TEST(RenderPdf, StrokeWidthZeroIsTheThinnestLine) {
  // A stroke of width 0 reaches the page as "0 w" and a stroke operator:
  // the thinnest line a viewer can draw, as the raster frame's hairline.
  // The same holds under a pen that a group scales up a thousand times.
  TempDir dir;
  node::Group scaled =
      group(0, 0, 0.03, 0.03, {rect(0.0055, 0.0055, 0.019, 0.019, ShapeStyle{kNone, kRed, 0, 1})});
  scaled.scale_x = scaled.scale_y = 1000;
  const RenderScene scenes[] = {
      scene(30, 30, kWhite, {rect(5.5, 5.5, 19, 19, ShapeStyle{kNone, kRed, 0, 1})}),
      scene(30, 30, kWhite, {as_node(scaled)}),
  };
  for (const RenderScene& s : scenes) {
    SCOPED_TRACE(&s == &scenes[0] ? "plain" : "scaled");
    auto bytes = render_pdf(std::vector<RenderScene>{s});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    const std::string content = qm_test::pdf_page_content(as_text(*bytes));
    // The width operator with the operand 0, then a path painted by S.
    EXPECT_TRUE(std::regex_search(content, std::regex(R"((^|\s)0 w\s[^]*\sS(\s|$))"))) << content;

    const RgbImage pdf = *qm_test::pdf_page_pixels(write_pdf(dir, *bytes), 1);
    const RgbImage raster = raster_pixels(s);
    for (const RgbImage* page : {&pdf, &raster}) {
      SCOPED_TRACE(page == &pdf ? "pdf" : "raster");
      // One pixel wide on each side, nothing inside or beside it.
      EXPECT_TRUE(rgb_near(*page, 5, 15, {255, 0, 0}, 2));
      EXPECT_TRUE(rgb_near(*page, 15, 24, {255, 0, 0}, 2));
      for (auto [x, y] : {std::pair{4, 15}, {6, 15}, {15, 15}, {15, 23}, {15, 25}}) {
        EXPECT_TRUE(rgb_near(*page, x, y, {255, 255, 255}, 2)) << x << ", " << y;
      }
    }
    EXPECT_LT(differing_share(pdf, raster, 24), 0.01);
  }

  // A negative or non-finite width is never handed over, and breaks nothing.
  for (double bad : {-2.0, double(NAN)}) {
    SCOPED_TRACE(bad);
    const RenderScene b = scene(30, 30, kWhite, {rect(5, 5, 20, 20, ShapeStyle{kNone, kRed, bad, 1})});
    EXPECT_TRUE(rgb_near(pdf_pixels(b), 5, 15, {255, 255, 255}));
  }
}

TEST(RenderPdf, OpenPathsAroundABoxKeepTheirCaps) {
  // Four lines around a square back to the start, and a closed square whose
  // trimming (a crop that is not a number) leaves it open: butt caps at the
  // start corner leave its outer square empty. The closed square joins there.
  using path_cmd::Close, path_cmd::Line, path_cmd::Move;
  const std::vector<PathCmd> around = {PathCmd(Move{0, 10, 10}), PathCmd(Line{0, 40, 10}),
                                       PathCmd(Line{0, 40, 40}), PathCmd(Line{0, 10, 40}),
                                       PathCmd(Line{0, 10, 10})};
  const std::vector<PathCmd> closed = {PathCmd(Move{0, 10, 10}), PathCmd(Line{0, 40, 10}),
                                       PathCmd(Line{0, 40, 40}), PathCmd(Line{0, 10, 40}), PathCmd(Close{0})};
  const struct {
    const char* what;
    RenderNode node;
    bool open;
  } cases[] = {
      {"polyline", path(around, stroke(kRed, 6)), true},
      {"trimmed closed square", path(closed, stroke(kRed, 6), 0, NAN), true},
      {"closed square", path(closed, stroke(kRed, 6)), false},
      {"polyline, the other way round",
       path({PathCmd(Move{0, 10, 10}), PathCmd(Line{0, 10, 40}), PathCmd(Line{0, 40, 40}),
             PathCmd(Line{0, 40, 10}), PathCmd(Line{0, 10, 10})},
            stroke(kRed, 6)),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RenderScene s = scene(50, 50, kWhite, {c.node});
    auto bytes = render_pdf(std::vector<RenderScene>{s});
    ASSERT_TRUE(bytes.ok());
    const std::string content = qm_test::pdf_page_content(as_text(*bytes));
    if (c.open) {
      EXPECT_EQ(content.find("re S"), std::string::npos) << content;
    }
    const RgbImage pdf = pdf_pixels(s);
    const RgbImage raster = raster_pixels(s);
    const std::vector<int> corner = c.open ? std::vector<int>{255, 255, 255} : std::vector<int>{255, 0, 0};
    for (const RgbImage* page : {&pdf, &raster}) {
      SCOPED_TRACE(page == &pdf ? "pdf" : "raster");
      EXPECT_TRUE(rgb_near(*page, 8, 8, corner, 2));
      EXPECT_TRUE(rgb_near(*page, 41, 41, {255, 0, 0}, 2));  // the other corners join
      EXPECT_TRUE(rgb_near(*page, 8, 20, {255, 0, 0}, 2));
      EXPECT_TRUE(rgb_near(*page, 20, 8, {255, 0, 0}, 2));
    }
    EXPECT_LT(differing_share(pdf, raster, 24), 0.01);
  }
}

// A page's ellipse starts at its rightmost point and runs over the top
// first, four quarter arcs of cubics whose control points lie k = 0.5522848
// of the half axes from the ends: the path's operators as the page gives
// them (in page units, after the node's place; cairo keeps 1/256 of a unit
// and writes three decimals).
TEST(RenderPdf, EllipsesRunFromTheRightOverTheTop) {
  const struct {
    double x, y, w, h;
    std::string path;  // from the move's operands to the close
  } cases[] = {
      {0, 0, 20, 10,
       "20 5 m 20 2.238 15.523 0 10 0 c 4.477 0 0 2.238 0 5 c 0 7.762 4.477 10 10 10 c "
       "15.523 10 20 7.762 20 5 c h"},
      {5, 3, 8, 4,
       "13 5 m 13 3.895 11.211 3 9 3 c 6.789 3 5 3.895 5 5 c 5 6.105 6.789 7 9 7 c "
       "11.211 7 13 6.105 13 5 c h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.x << ", " << c.y);
    auto bytes = render_pdf(
        std::vector<RenderScene>{scene(40, 30, kWhite, {ellipse(c.x, c.y, c.w, c.h, fill(kRed))})});
    ASSERT_TRUE(bytes.ok());
    std::istringstream content(qm_test::pdf_page_content(as_text(*bytes)));
    // The operands since the last operator, until the move starts the
    // path; the background before it is a "re".
    std::vector<std::string> operands;
    std::string path;
    for (std::string token; content >> token;) {
      if (!path.empty()) {
        path += " " + token;
        if (token == "h") break;  // the ellipse closes
      } else if (token == "m") {
        for (const std::string& operand : operands) path += operand + " ";
        path += "m";
      } else if (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '/') {
        operands.clear();
      } else {
        operands.push_back(token);
      }
    }
    EXPECT_EQ(path, c.path);
  }
}

TEST(RenderPdf, FarAwayShapesDoNotWrapOntoThePage) {
  // Coordinates beyond cairo's fixed-point range come back modulo 2^24
  // unless they are cut down first.
  const RenderScene s = scene(
      40, 40, kWhite,
      {rect(16777216 + 10, 10, 20, 20, fill(kRed)), rect(-1e9, 0, 2e9, 5, fill(kBlue)),
       path({PathCmd(path_cmd::Move{0, -3e7, 30}), PathCmd(path_cmd::Line{0, 3e7, 30})}, stroke(kRed, 4))});
  const RgbImage page = pdf_pixels(s);
  EXPECT_TRUE(rgb_near(page, 20, 20, {255, 255, 255}));
  EXPECT_TRUE(rgb_near(page, 20, 2, {0, 0, 255}));
  EXPECT_TRUE(rgb_near(page, 20, 30, {255, 0, 0}));
}

class PdfText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {}
};

TEST_F(PdfText, GlyphOutlinesSitWhereTheRasterFramePutsThem) {
  text_test::SpanSpec span_style;
  span_style.text = "Hg|";
  span_style.size = 40;
  span_style.fill = kBlack;
  text_test::SpanSpec outlined = span_style;
  outlined.text = "O";
  outlined.fill = kNone;
  outlined.stroke = kRed;
  outlined.stroke_width = 3;
  const RenderScene s = scene(160, 60, kWhite, {text_node(5, 5, span_style), text_node(100, 5, outlined)});
  const RgbImage pdf = pdf_pixels(s);
  const RgbImage raster = raster_pixels(s);

  // The ink of each: its bounding box and its amount.
  auto ink = [](const RgbImage& img, std::uint32_t x0, std::uint32_t x1) {
    std::uint32_t left = img.width, right = 0, top = img.height, bottom = 0, count = 0;
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        const auto p = img.pixel(x, y);
        if (p[0] + p[1] + p[2] > 3 * 128) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
        ++count;
      }
    }
    return std::array<std::uint32_t, 5>{left, right, top, bottom, count};
  };
  const auto a = ink(pdf, 0, 100), b = ink(raster, 0, 100);
  ASSERT_GT(b[4], 200u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(double(a[i]), double(b[i]), 1.0) << i;
  EXPECT_NEAR(double(a[4]), double(b[4]), 0.1 * b[4]);
  // Glyph edges are many, and the two rasterisers smooth them differently.
  EXPECT_LT(differing_share(pdf, raster, 24), 0.06);
  // The outlined letter: a red ring, white inside.
  const auto ring = ink(raster, 100, 160);
  ASSERT_GT(ring[4], 50u);
  const std::uint32_t cy = (ring[2] + ring[3]) / 2;
  EXPECT_TRUE(rgb_near(pdf, (ring[0] + ring[1]) / 2, cy, {255, 255, 255}));
  EXPECT_TRUE(rgb_near(pdf, ring[0] + 1, cy, {255, 0, 0}, 24));
}

// A colour glyph is an image on the page where the raster frame shows its
// picture, each picture once in the document however often it is drawn.
TEST_F(PdfText, ColourGlyphsAreImagesEmbeddedOnce) {
  text_test::load_colour_font();
  text_test::SpanSpec glyph{.text = text_test::kColourGlyph, .family = text_test::kColourFamily, .size = 50};
  const RenderScene s = scene(120, 60, kWhite, {text_node(10, 10, glyph), text_node(60, 10, glyph)});
  const RgbImage pdf = pdf_pixels(s);
  const RgbImage raster = raster_pixels(s);
  for (std::uint32_t x : {12u, 30u, 48u, 62u, 80u, 98u}) {
    EXPECT_TRUE(rgb_near(pdf, x, 30, {255, 0, 0}, 2)) << x;
    EXPECT_TRUE(rgb_near(raster, x, 30, {255, 0, 0}, 2)) << x;
  }
  for (std::uint32_t x : {5u, 55u, 105u}) EXPECT_TRUE(rgb_near(pdf, x, 30, {255, 255, 255}, 2)) << x;
  EXPECT_LT(differing_share(pdf, raster, 24), 0.03);

  qm_test::TempDir dir;
  auto bytes = render_pdf(std::vector<RenderScene>{s, s, s});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  auto list = qm_test::pdf_images(write_pdf(dir, *bytes));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->uses, 6);
  EXPECT_EQ(list->objects.size(), 1u);
}

// A document of many different large colour glyph pictures: as many as fit
// in the document's budget for them are embedded as their font stores them,
// the others at most 64 pixels a side, each still where its glyph is.
TEST_F(PdfText, ColourGlyphPicturesBeyondTheBudgetAreEmbeddedSmaller) {
  static qm_test::TempDir fonts;
  constexpr int kGlyphs = 18;
  const auto [font, text] = test_font::pictures_font("QM Large Pictures", kGlyphs, 0xE200, 1024, [](int i) {
    return test_support::solid_png(1024, 1024, {static_cast<std::uint8_t>(10 * i), 0, 255, 255});
  });
  test_font::write_file(fonts / "large.ttf", font);
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{fonts.path()});
  // Glyphs 10 wide on a 6 advance, one line: each shows alone from its
  // origin to the next one's.
  const RenderScene s =
      scene(120, 20, kWhite, {text_node(0, 0, {.text = text, .family = "QM Large Pictures", .size = 10})});
  qm_test::TempDir dir;
  auto bytes = render_pdf(std::vector<RenderScene>{s});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  const std::string path = write_pdf(dir, *bytes);
  auto list = qm_test::pdf_images(path);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->objects.size(), std::size_t{kGlyphs});
  std::size_t full = 0, small = 0;
  for (const auto& [object, size] : list->sizes) {
    if (size == std::pair{1024, 1024}) {
      ++full;
    } else if (size == std::pair{64, 64}) {
      ++small;
    }
  }
  EXPECT_GE(full, 1u);
  EXPECT_LE(full * 1024 * 1024 * 4, renderer_pdf::PdfImageCache::kGlyphBytes);
  EXPECT_EQ(full + small, std::size_t{kGlyphs});
  EXPECT_GE(small, 1u);
  const auto page = qm_test::pdf_page_pixels(path, 1);
  ASSERT_TRUE(page.has_value());
  for (int i = 0; i < kGlyphs; ++i) {
    EXPECT_TRUE(rgb_near(*page, 6 * i + 3, 5, {10 * i, 0, 255}, 2)) << i;
  }
}

}  // namespace
