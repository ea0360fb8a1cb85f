// Image nodes on PDF pages: pictures embedded once per document, their
// placement and opacity, SVG drawings as vectors with their layers, and
// OpenRaster layers, each against the raster back end's frame.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "common/log.hpp"
#include "pdf_test_util.hpp"
#include "renderer_core/font_dir_fixture.hpp"
#include "renderer_pdf/image_draw.hpp"
#include "renderer_pdf/pdf_resources.hpp"
#include "support/image_nodes.hpp"
#include "support/pdf_streams.hpp"
#include "support/render_context.hpp"

namespace {

using namespace pdf_test;
using pdf_test::render_pdf;

// Layers A (red, x 0-10), B (green, 10-20) and C (blue, 20-30), 30 × 10,
// and an unlabelled black line under them all.
const char* kLayers =
    R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" width="30" height="10">
  <rect y="9" width="30" height="1" fill="#000"/>
  <g inkscape:label="A"><rect x="0" width="10" height="8" fill="#f00"/></g>
  <g inkscape:label="B"><rect x="10" width="10" height="8" fill="#0f0"/></g>
  <g inkscape:label="C"><rect x="20" width="10" height="8" fill="#00f"/></g>
</svg>)";

const std::vector<int> kWhitePx{255, 255, 255}, kRedPx{255, 0, 0}, kGreenPx{0, 255, 0}, kBluePx{0, 0, 255};

using test_support::as_image;
using test_support::image;
using test_support::layer;

class PdfImages : public test_support::ImageCacheFixture {
 protected:
  // The same scene on both back ends: each chosen point has the colour
  // given on both.
  void expect_both(const RenderScene& s, const std::vector<std::tuple<int, int, std::vector<int>>>& points) {
    const RgbImage pdf = pdf_pixels(s);
    const RgbImage raster = raster_pixels(s);
    for (const auto& [x, y, want] : points) {
      SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
      EXPECT_TRUE(rgb_near(pdf, x, y, want, 2)) << "pdf";
      EXPECT_TRUE(rgb_near(raster, x, y, want, 2)) << "raster";
    }
  }
};

TEST_F(PdfImages, APictureOnEveryPageIsEmbeddedOnce) {
  const std::string red = dir.write("red.png", test_support::solid_png(8, 8, {255, 0, 0, 255}));
  const std::string half = dir.write("half.png", test_support::solid_png(4, 4, {0, 0, 255, 128}));
  const std::string jpeg = dir.write("green.jpg", test_support::solid_jpeg(8, 8, {0, 255, 0}));
  std::vector<RenderScene> pages;
  for (int i = 0; i < 10; ++i) {
    // Each page draws red twice; half and the JPEG on every other page.
    std::vector<RenderNode> nodes = {image(red, 0, 0, 10, 10), image(red, 10 + i, 10, 5, 5)};
    if (i % 2) nodes.push_back(image(half, 20, 0, 10, 10));
    if (i % 2) nodes.push_back(image(jpeg, 0, 20, 10, 10));
    pages.push_back(scene(40, 40, kWhite, std::move(nodes)));
  }
  auto bytes = render_pdf(pages);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  auto list = qm_test::pdf_images(write_pdf(dir, *bytes));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->uses, 30);
  EXPECT_EQ(list->objects.size(), 3u);
}

// The keys of every /XObject dictionary of the document that occur in it
// more than once ("/x7" for "/x7 7 0 R /x7 7 0 R").
std::vector<std::string> repeated_xobject_keys(const std::string& pdf) {
  std::vector<std::string> repeated;
  for (std::size_t at = pdf.find("/XObject <<"); at != std::string::npos;
       at = pdf.find("/XObject <<", at + 1)) {
    const std::size_t end = pdf.find(">>", at);
    std::istringstream entries(pdf.substr(at + 11, end - at - 11));
    std::set<std::string> keys;
    std::string word;
    while (entries >> word) {
      if (word[0] == '/' && !keys.insert(word).second) repeated.push_back(word);
    }
  }
  return repeated;
}

// A picture drawn twice on one page is named once in the resources of what
// draws it (the writer lists a picture once for every paint), and is still
// one image in the document: opaque or not, at full opacity or faded,
// beside a colour glyph drawn twice as well.
TEST_F(PdfImages, APictureDrawnAgainOnAPageIsNamedOnceInItsResources) {
  text_test::load_colour_font();
  const std::string red = dir.write("red.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  const std::string half = dir.write("half.png", test_support::solid_png(4, 4, {0, 0, 255, 128}));
  const text_test::SpanSpec glyph{
      .text = text_test::kColourGlyph, .family = text_test::kColourFamily, .size = 10};
  for (const double alpha : {1.0, 0.5}) {
    SCOPED_TRACE(alpha);
    std::vector<RenderNode> nodes;
    for (const std::string& path : {red, half}) {
      for (int i = 0; i < 3; ++i) {
        nodes.push_back(image(path, 10 * i, path == red ? 0 : 10, 10, 10));
        as_image(nodes.back()).alpha = alpha;
      }
    }
    nodes.push_back(text_node(0, 20, glyph));
    nodes.push_back(text_node(20, 20, glyph));
    const RenderScene s = scene(30, 30, kWhite, nodes);
    auto bytes = render_pdf(std::vector<RenderScene>{s, s});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    const std::string path = write_pdf(dir, *bytes);
    EXPECT_TRUE(qm_test::pdf_well_formed(path));
    EXPECT_EQ(repeated_xobject_keys(as_text(*bytes)), std::vector<std::string>{});
    auto list = qm_test::pdf_images(path);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->objects.size(), 3u);  // red, half (with its mask) and the glyph's picture
    const int faded = static_cast<int>(std::lround(255 * (1 - alpha)));
    const int blue = static_cast<int>(std::lround(255 * (1 - 0.5 * alpha)));
    expect_both(s, {{5, 5, {255, faded, faded}},
                    {25, 5, {255, faded, faded}},
                    {15, 15, {blue, blue, 255}},
                    {3, 24, {255, 0, 0}},
                    {23, 24, {255, 0, 0}},
                    {15, 24, kWhitePx}});
  }
}

// A drawing that uses one picture of its own twice (an image under two
// <use>s) names it once in its resources too, drawn once or twice on a
// page, at full opacity or faded.
TEST_F(PdfImages, APictureADrawingUsesTwiceIsNamedOnceInItsResources) {
  const std::string svg = dir.write(
      "twice.svg",
      std::string(
          R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")"
          R"( width="30" height="10"><defs><image id="red" width="10" height="10")"
          R"( xlink:href="data:image/png;base64,)"
          R"(iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAEklEQVR4nGP4z8DwHxkzkC4AADxAH+HggXe0AAAAAElFTkSuQmCC"/>)"
          R"(</defs><use xlink:href="#red"/><use xlink:href="#red" x="20"/></svg>)"));
  for (const double alpha : {1.0, 0.5}) {
    SCOPED_TRACE(alpha);
    std::vector<RenderNode> nodes = {image(svg, 0, 0, 30, 10), image(svg, 0, 20, 30, 10)};
    for (RenderNode& n : nodes) as_image(n).alpha = alpha;
    const RenderScene s = scene(30, 30, kWhite, nodes);
    auto bytes = render_pdf(std::vector<RenderScene>{s});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(repeated_xobject_keys(as_text(*bytes)), std::vector<std::string>{});
    const int faded = static_cast<int>(std::lround(255 * (1 - alpha)));
    expect_both(s, {{5, 5, {255, faded, faded}},
                    {25, 5, {255, faded, faded}},
                    {15, 5, kWhitePx},
                    {25, 25, {255, faded, faded}},
                    {15, 15, kWhitePx}});
  }
}

// The repair of the writer's resources blanks the second and later entries
// of a key in each /XObject dictionary where they stand, and nothing else:
// not another dictionary's entries, not a stream's data.
TEST(PdfResources, RepeatedXObjectNamesAreBlankedInPlace) {
  const std::string pdf =
      "1 0 obj\n<< /XObject << /x5 5 0 R /x6 6 0 R /x5 5 0 R\n/x5 5 0 R >> >>\nendobj\n"
      "2 0 obj\n<< /Length 40 >>\nstream\n/XObject << /x5 5 0 R /x5 5 0 R >>\nendstream\nendobj\n"
      "3 0 obj\n<< /XObject << /x5 5 0 R >> /Font << /f1 8 0 R /f1 8 0 R >> >>\nendobj\n";
  std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
  EXPECT_EQ(renderer_pdf::blank_repeated_xobject_names(bytes), 2u);
  std::string want = pdf;
  const std::size_t first = want.find("/x5", want.find("/x6"));
  want.replace(first, 9, std::string(9, ' '));
  want.replace(want.find("/x5", first), 9, std::string(9, ' '));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);
}

TEST_F(PdfImages, TranslucentPixelsAreEmbeddedStraightByTruncation) {
  // (200, 100, 50, 128) is stored premultiplied as (100, 50, 25, 128) and
  // embedded as (199, 99, 49) under an alpha of 128; an alpha of 0 as
  // black; an opaque pixel as it is.
  // Bands ten pixels wide, so that smoothing only touches their edges.
  const std::string png = dir.write(
      "px.png", test_support::rgba_png(30, 1, [](std::uint32_t x, std::uint32_t) {
        const std::array<std::uint8_t, 4> px[] = {{200, 100, 50, 128}, {10, 20, 30, 0}, {7, 8, 9, 255}};
        return px[x / 10];
      }));
  const RenderScene s = scene(30, 10, kWhite, {image(png, 0, 0, 30, 10)});
  auto bytes = render_pdf(std::vector<RenderScene>{s});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  std::string colours, alphas;
  for (const qm_test::PdfStream& st : qm_test::pdf_streams(as_text(*bytes))) {
    if (st.dictionary.find("/Subtype /Image") == std::string::npos) continue;
    (st.dictionary.find("/DeviceGray") != std::string::npos ? alphas : colours) = st.data;
  }
  auto repeated = [](std::string_view unit) {
    std::string out;
    for (int i = 0; i < 10; ++i) out += unit;
    return out;
  };
  EXPECT_EQ(colours, repeated(std::string_view("\xc7\x63\x31", 3)) + repeated(std::string_view("\0\0\0", 3)) +
                         repeated("\x07\x08\x09"));
  EXPECT_EQ(alphas, repeated("\x80") + repeated(std::string_view("\0", 1)) + repeated("\xff"));

  // On the page as on the raster frame: over white, (227, 177, 152).
  expect_both(s, {{5, 5, {227, 177, 152}}, {15, 5, kWhitePx}, {25, 5, {7, 8, 9}}});
  // At an opacity through a group, also as on the raster frame.
  RenderNode faded = image(png, 0, 0, 30, 10);
  as_image(faded).alpha = 0.5;
  expect_both(scene(30, 10, kWhite, {faded}),
              {{5, 5, {241, 216, 203}}, {15, 5, kWhitePx}, {25, 5, {131, 131, 132}}});
  // Faded or not, on any page, it is one image in the document.
  auto twice = render_pdf(std::vector<RenderScene>{scene(30, 10, kWhite, {faded, image(png, 0, 0, 30, 10)}),
                                                   scene(30, 10, kWhite, {faded})});
  ASSERT_TRUE(twice.ok());
  auto list = qm_test::pdf_images(write_pdf(dir, *twice));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->uses, 3);
  EXPECT_EQ(list->objects.size(), 1u);
}

TEST_F(PdfImages, PicturesPlacedAsOnTheRasterFrame) {
  // 100 × 50 in a 100 × 100 box with keep_aspect: scale 1, offset (0, 25).
  const std::string wide =
      dir.write("wide.png", test_support::rgba_png(100, 50, [](std::uint32_t x, std::uint32_t) {
                  return std::array<std::uint8_t, 4>{x < 50 ? std::uint8_t{255} : std::uint8_t{0}, 0,
                                                     x < 50 ? std::uint8_t{0} : std::uint8_t{255}, 255};
                }));
  const std::string red = dir.write("red.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  node::Group faded = group(110, 0, 40, 40, {image(red, 0, 10, 20, 10)});
  faded.alpha = 0.5;
  const RenderScene s = scene(160, 100, kWhite,
                              {image(wide, 0, 0, 100, 100, true), as_node(std::move(faded)),
                               image(red, 110, 60, 0, 10), image(red, 130, 60, -5, 10)});
  expect_both(s, {{25, 20, kWhitePx},
                  {25, 30, kRedPx},
                  {75, 70, kBluePx},
                  {25, 80, kWhitePx},
                  {115, 15, {255, 128, 128}},
                  {135, 15, kWhitePx},
                  {112, 65, kWhitePx},
                  {127, 65, kWhitePx}});
}

TEST_F(PdfImages, OpacityGroupOnlyWhenTheOpacityIsNotOne) {
  const std::string red = dir.write("red.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  auto document = [&](double alpha) {
    RenderNode n = image(red, 0, 0, 10, 10);
    as_image(n).alpha = alpha;
    auto bytes = render_pdf(std::vector<RenderScene>{scene(10, 10, kWhite, {n})});
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? as_text(*bytes) : std::string();
  };
  // cairo takes opacities from 0xff00 / 0xffff up as opaque, so the
  // difference shows from there down.
  EXPECT_EQ(document(0.99995).find("/ca 0.9"), std::string::npos);
  EXPECT_NE(document(0.99).find("/ca 0.99"), std::string::npos);
  // Nothing to show: the picture is left out altogether.
  for (double alpha : {0.0, -1.0, double(NAN)}) {
    EXPECT_EQ(document(alpha).find("/Subtype /Image"), std::string::npos) << alpha;
  }
}

TEST_F(PdfImages, SvgDrawingsStayVectorsWithTheirLayers) {
  const std::string svg = dir.write("layers.svg", std::string(kLayers));
  RenderNode whole = image(svg, 0, 0, 60, 20);
  RenderNode some = image(svg, 0, 30, 60, 20);
  as_image(some).hidden_layers = {common::SharedStr("B")};
  as_image(some).layers = {layer("A", 20, 0, 1), layer("C", 0, 0, 0.5)};
  node::Group faded = group(70, 0, 60, 20, {image(svg, 0, 0, 60, 20)});
  faded.alpha = 0.5;
  const RenderScene s = scene(140, 60, kWhite, {whole, some, as_node(std::move(faded))});

  auto bytes = render_pdf(std::vector<RenderScene>{s});
  ASSERT_TRUE(bytes.ok());
  auto list = qm_test::pdf_images(write_pdf(dir, *bytes));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->uses, 0);  // no picture of the drawing

  expect_both(s, {{10, 8, kRedPx},
                  {30, 8, kGreenPx},
                  {50, 8, kBluePx},
                  {30, 19, {0, 0, 0}},
                  {10, 38, kWhitePx},         // A's own place is empty
                  {30, 38, kRedPx},           // A moved by 20 units, over hidden B's place
                  {50, 38, {128, 128, 255}},  // C at half opacity
                  {10, 49, {128, 128, 128}},  // the unlabelled line in C's half-opaque variant
                  {50, 49, {0, 0, 0}},        // and in A's, moved
                  {80, 8, {255, 128, 128}},   // a faded drawing as one layer
                  {100, 8, {128, 255, 128}}});
}

// A drawing whose content runs far beyond its 10 × 10 canvas (a green band
// across the middle, a blue one along the top in layer B) shows only its
// placed picture, at any opacity, with a fitted box wider than the picture,
// layer by layer, and on both back ends alike.
TEST_F(PdfImages, SvgDrawingsShowNothingOutsideTheirPicture) {
  const std::string svg = dir.write("spill.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg"
     xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" width="10" height="10">
  <rect x="-40" y="4" width="90" height="2" fill="#0f0"/>
  <g inkscape:label="A"><rect x="3" y="2" width="4" height="6" fill="#f00"/></g>
  <g inkscape:label="B"><rect x="-40" y="0" width="90" height="1" fill="#00f"/></g>
</svg>)"));
  const struct {
    const char* what;
    double alpha;
    bool keep_aspect, hide_a;
  } cases[] = {
      {"opaque", 1, false, false},
      {"translucent", 0.5, false, false},
      {"opaque in a wider box", 1, true, false},
      {"translucent in a wider box", 0.5, true, false},
      {"a layer", 1, false, true},
      {"a translucent layer", 0.5, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The picture is 20 × 20 at (40, 10); with keep_aspect in a box from
    // x 30 to 70.
    RenderNode n = c.keep_aspect ? image(svg, 30, 10, 40, 20, true) : image(svg, 40, 10, 20, 20);
    as_image(n).alpha = c.alpha;
    if (c.hide_a) as_image(n).hidden_layers = {common::SharedStr("A")};
    const RenderScene s = scene(100, 40, kWhite, {n});
    // A colour at the node's opacity over white.
    auto over_white = [&](const std::vector<int>& colour) {
      std::vector<int> out;
      for (int v : colour) out.push_back(static_cast<int>(std::lround(v * c.alpha + 255 * (1 - c.alpha))));
      return out;
    };
    const std::vector<int> red = c.hide_a ? kWhitePx : over_white(kRedPx);
    expect_both(s, {{41, 19, over_white(kGreenPx)},
                    {58, 10, over_white(kBluePx)},
                    {50, 14, red},
                    {50, 19, c.hide_a ? over_white(kGreenPx) : red},
                    {38, 19, kWhitePx},
                    {62, 19, kWhitePx},
                    {5, 19, kWhitePx},
                    {95, 19, kWhitePx},
                    {35, 10, kWhitePx},
                    {65, 10, kWhitePx},
                    {50, 35, kWhitePx}});
  }
}

// Strokes too wide for cairo's fixed-point numbers, which its measure of
// the drawing may not see: on the page, as on the raster frame, nothing of
// them beyond the drawing's picture (a viewer smooths the clip's edge into
// the pixels along it, so those are left out).
TEST_F(PdfImages, StrokesTooWideToMeasureShowNothingOutsideTheirPicture) {
  const char* strokes[] = {
      R"(<path d="M10 10 L90 10" stroke="red" stroke-width="1e6" stroke-linecap="square"/>)",
      R"(<path d="M10 10 L90 10" stroke="red" stroke-width="1e8" stroke-linecap="square"/>)",
      R"(<path d="M10 10 L90 60" stroke="red" stroke-width="1e8"/>)",
      R"(<path d="M10 10 L90 60" stroke="red" stroke-width="1e8" stroke-linecap="square"/>)",
  };
  for (const char* stroke : strokes) {
    SCOPED_TRACE(stroke);
    const std::string svg = dir.write(
        "wide.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="75">)") +
                        stroke + "</svg>");
    qm_test::image_cache().clear();
    const RenderScene s = scene(320, 240, kWhite, {image(svg, 60, 45, 200, 150)});
    for (const RgbImage& page : {pdf_pixels(s), raster_pixels(s)}) {
      ASSERT_EQ(page.width, 320u);
      int outside = 0;
      for (std::uint32_t y = 0; y < page.height; ++y) {
        for (std::uint32_t x = 0; x < page.width; ++x) {
          const bool near = x >= 59 && x <= 260 && y >= 44 && y <= 195;
          if (!near && page.pixel(x, y) != kWhitePx) ++outside;
        }
      }
      EXPECT_EQ(outside, 0);
    }
  }
}

// A link in a drawing becomes a link on the page, but not from a drawing
// drawn at an opacity: cairo reads freed memory (and may crash) writing a
// page with a link drawn inside a group. The drawing shows the same.
TEST_F(PdfImages, LinksOfDrawingsDrawnThroughAGroupAreLeftOut) {
  const std::string svg = dir.write("link.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg"
     xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">
  <a xlink:href="https://example.org/a"><rect width="10" height="5" fill="#f00"/></a>
  <a href="https://example.org/b"><rect y="5" width="10" height="5" fill="#00f"/></a>
</svg>)"));
  for (const double alpha : {1.0, 0.5}) {
    SCOPED_TRACE(alpha);
    std::vector<RenderNode> nodes;
    for (int i = 0; i < 3; ++i) {
      nodes.push_back(image(svg, 10 + 30 * i, 10, 20, 20));
      as_image(nodes.back()).alpha = alpha;
    }
    const RenderScene s = scene(100, 40, kWhite, nodes);
    auto bytes = render_pdf(std::vector<RenderScene>{s, s});
    ASSERT_TRUE(bytes.ok());
    const std::string text = as_text(*bytes);
    std::size_t links = 0;
    for (std::size_t at = text.find("/URI ("); at != std::string::npos; at = text.find("/URI (", at + 1))
      ++links;
    EXPECT_EQ(links, alpha == 1 ? 12u : 0u);
    const int red = static_cast<int>(std::lround(255 * (1 - alpha)));
    expect_both(s, {{20, 14, {255, red, red}}, {50, 25, {red, red, 255}}, {80, 14, {255, red, red}}});
  }
}

TEST_F(PdfImages, OpenRasterLayersWithAnOverride) {
  using test_support::ZipMethod;
  // Two unnamed layers as well: each keeps its own pixels.
  const std::string ora = dir.write(
      "five.ora", test_support::ora_file(50, 10,
                                         {
                                             {"", 40, 10, 10, {0, 0, 0, 255}},
                                             {"", 30, 10, 10, {255, 255, 0, 255}},
                                             {"top", 20, 10, 10, {0, 0, 255, 255}},
                                             {"mid", 10, 10, 10, {0, 255, 0, 255}, ZipMethod::Deflate},
                                             {"bottom", 0, 10, 10, {255, 0, 0, 255}},
                                         }));
  RenderNode without_mid = image(ora, 0, 20, 50, 10);
  as_image(without_mid).layers = {layer("mid", 0, 0, 0)};
  const RenderScene s = scene(50, 30, kWhite, {image(ora, 0, 0, 50, 10), without_mid});
  expect_both(s, {{5, 5, kRedPx},
                  {15, 5, kGreenPx},
                  {25, 5, kBluePx},
                  {35, 5, {255, 255, 0}},
                  {45, 5, {0, 0, 0}},
                  {5, 25, kRedPx},
                  {15, 25, kWhitePx},
                  {25, 25, kBluePx}});
}

// Captures the log lines of the process while it lives.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    common::log::install({.filter = "warn", .color = false, .output = file_});
  }
  ~LogCapture() {
    common::log::install({.filter = "off", .color = false, .output = stdout});
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

TEST_F(PdfImages, SourcesThatDoNotParseAreSkipped) {
  LogCapture log;
  // Not an SVG document at all: the image cache has no entry, nothing is
  // drawn and nothing logged.
  const std::string junk = dir.write("junk.svg", std::string("<svg"));
  const std::string red = dir.write("red.png", test_support::solid_png(2, 2, {255, 0, 0, 255}));
  const RgbImage page =
      pdf_pixels(scene(20, 10, kWhite, {image(junk, 0, 0, 10, 10), image(red, 10, 0, 10, 10)}));
  EXPECT_TRUE(rgb_near(page, 5, 5, kWhitePx));
  EXPECT_TRUE(rgb_near(page, 15, 5, kRedPx));
  EXPECT_EQ(log.text(), "");

  // A source that fails when parsed again for the document: one warning per
  // attempt, no drawing.
  renderer_pdf::PdfImageCache cache(qm_test::render_context());
  auto bad = std::make_shared<const std::vector<std::uint8_t>>(4, std::uint8_t{'x'});
  EXPECT_EQ(cache.svg(bad), nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("WARN"), std::string::npos) << text;
  EXPECT_NE(text.find("renderer_pdf: SVG re-parse for PDF failed: "), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  auto good = std::make_shared<const std::vector<std::uint8_t>>(kLayers, kLayers + std::strlen(kLayers));
  const auto parsed = cache.svg(good);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(cache.svg(good), parsed);  // once per document
}

// A drawing or code whose module cannot be had fails the document with the
// module's error, at the page that draws it; pages without them make a
// document in the same context.
TEST_F(PdfImages, ADrawingOrCodeWithoutItsModuleFailsTheDocument) {
  renderer_core::RenderContext render(qm_test::without_modules());
  const std::string svg = dir.write("layers.svg", std::string(kLayers));
  const std::string png = dir.write("red.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  node::Text code;
  code.sh_language = SharedStr("py");
  code.children = {text_test::span_child({.text = "x = 1"})};
  const struct {
    const char* name;
    RenderNode node;
    const char* error;
  } cases[] = {{"a drawing", image(svg, 0, 0, 30, 10), "cannot load the SVG module: "},
               {"code", RenderNode{0, code}, "cannot load the syntax highlighting module: "}};
  const RenderScene plain = scene(30, 10, kWhite, {image(png, 0, 0, 10, 10)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RenderScene> pages = {plain, scene(30, 10, kWhite, {c.node, image(png, 0, 0, 10, 10)})};
    auto failed = renderer_pdf::render_pdf(render, pages);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, common::ErrorKind::module_missing);
    EXPECT_EQ(failed.error().message.rfind(c.error, 0), 0u) << failed.error().message;
    // The page that failed is a frame ended all the same.
    EXPECT_EQ(render.counts().frames_ended, render.counts().frames_begun);
  }
  auto made = renderer_pdf::render_pdf(render, std::vector<RenderScene>{plain, plain});
  ASSERT_TRUE(made.ok()) << made.error().message;
}

}  // namespace
