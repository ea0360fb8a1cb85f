/*
 * Tests draw_image and image_fit by drawing PNG pictures, SVG drawings and OpenRaster files into
 * small cairo surfaces and reading single pixels back with expect_px. Each test writes its file
 * into the fixture's directory, builds an Image node with image_of, and draws it through draw_at,
 * which puts the node's position under the caller's transform. The cases cover how a picture fits
 * its box, opacity, inputs that must draw nothing while leaving the context usable, and a
 * geometric check that no pixel is painted outside the placed picture. Other cases require that
 * redrawing from kept or recycled buffers gives byte-identical results, and check SVG and
 * OpenRaster layer overrides.
 */
#include "renderer_raster/image_draw.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "renderer_raster/pixmap.hpp"
#include "support/cairo_canvas.hpp"
#include "support/image_nodes.hpp"
#include "support/render_context.hpp"

namespace {

using namespace renderer_raster;
using renderer_core::node::Image;
using test_support::expect_px;
using test_support::image_of;
using test_support::layer;
using test_support::Rgba;
using test_support::Surface;

// Expected pixels are premultiplied RGBA bytes, so half-opacity red reads {128, 0, 0, 128} and not
// {255, 0, 0, 128}; kNone is an untouched transparent pixel.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kNone{0, 0, 0, 0};

// Layers A (red, 0-10), B (green, 10-20) and C (blue, 5-15, over A), 30 × 10.
const char* kLayers = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:i="urn:x" width="30" height="10">
  <g i:label="A"><rect x="0" width="10" height="10" fill="#f00"/></g>
  <g i:label="B"><rect x="10" width="10" height="10" fill="#0f0"/></g>
  <g i:label="C"><rect x="5" width="10" height="5" fill="#00f"/></g>
</svg>)";

// Draws the node as the render loop does: its position applied to `t`.
void draw_at(Surface& s, const Image& im, const Transform& t, float opacity) {
  const Canvas canvas{s.cr(), 0, 0, cairo_image_surface_get_width(s.surface()),
                      cairo_image_surface_get_height(s.surface())};
  // The node's translation is multiplied on the right, so it acts in the node's own units before
  // `t` maps to the device: with t = scale(2, 2) and x = 10, the picture starts at device x = 20.
  const common::Status drawn =
      draw_image(qm_test::render_context(), canvas, im,
                 t * Transform::translate(static_cast<float>(im.x), static_cast<float>(im.y)), opacity);
  // Every draw in these tests must report success, even for missing or degenerate images, which
  // are expected to draw nothing rather than fail.
  EXPECT_TRUE(drawn.ok()) << drawn.error().message;
}

// The fixture supplies `dir`, the directory each test writes its picture and drawing files into.
class ImageDrawTest : public test_support::ImageCacheFixture {};

TEST(ImageFit, KeepAspectCentresOtherwiseStretches) {
  // A 100 × 50 picture in a 100 × 100 box keeping aspect: the scale is min(100/100, 100/50) = 1,
  // and the 50 spare rows are split evenly, giving offset_y = 25.
  auto fit = image_fit(100, 100, 100, 50, true);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->scale_x, 1);
  EXPECT_EQ(fit->scale_y, 1);
  EXPECT_EQ(fit->offset_x, 0);
  EXPECT_EQ(fit->offset_y, 25);
  // Without keeping aspect each axis scales on its own: 100/100 = 1 across and 100/50 = 2 down,
  // with no offset.
  fit = image_fit(100, 100, 100, 50, false);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->scale_x, 1);
  EXPECT_EQ(fit->scale_y, 2);
  EXPECT_EQ(fit->offset_y, 0);
  // A zero or negative box side, a zero natural size and a NaN side each give no fit at all.
  for (auto bad : {image_fit(0, 10, 1, 1, true), image_fit(10, -1, 1, 1, true),
                   image_fit(10, 10, 0, 1, false), image_fit(NAN, 10, 1, 1, false)}) {
    EXPECT_FALSE(bad);
  }
}

TEST_F(ImageDrawTest, RasterFillsItsBoxDirectlyOrThroughAnOffscreen) {
  // A 2 × 2 solid red picture, stretched into a 20 × 20 box at (10, 10).
  const std::string path = dir.write("red.png", test_support::solid_png(2, 2, {255, 0, 0, 255}));
  {
    Surface c(40, 40);
    draw_at(c, image_of(path, 10, 10, 20, 20), Transform::scale(1, 1), 1.0f);
    expect_px(c, 20, 20, kRed, "inside");
    expect_px(c, 11, 28, kRed, "near the corner (edge pixels extend)");
    expect_px(c, 5, 5, kNone, "outside");
    // The box ends at x = 30, so pixel 31 lies wholly outside it.
    expect_px(c, 31, 20, kNone, "right of the box");
  }
  {
    Surface c(40, 40);
    Image im = image_of(path, 10, 10, 20, 20);
    // With node alpha below 1 the colour is scaled into premultiplied form: 255 · 0.5 rounds to
    // 128 on both red and alpha.
    im.alpha = 0.5;
    draw_at(c, im, Transform::scale(1, 1), 1.0f);
    expect_px(c, 20, 20, {128, 0, 0, 128}, "half opacity");
  }
  {
    Surface c(40, 40);
    // A draw opacity this close to 1 must come out fully opaque (255), not one level short.
    draw_at(c, image_of(path, 10, 10, 20, 20), Transform::scale(1, 1), 0.9999995f);  // within 1e-6 of 1
    expect_px(c, 20, 20, kRed, "opacity close to 1 is 1");
  }
  {
    Surface c(40, 40);
    Image im = image_of(path, 0, 0, 10, 10);
    // Scale acts first, then the translation: box 0..10 becomes 0..20, then 5..25, so pixel 26 is
    // beyond it.
    draw_at(c, im, Transform::translate(5, 0) * Transform::scale(2, 2), 1.0f);  // box at 5..25 on screen
    expect_px(c, 6, 10, kRed, "scaled box");
    expect_px(c, 24, 18, kRed, "scaled box far corner");
    expect_px(c, 26, 10, kNone, "beyond the scaled box");
  }
}

// The picture must cover the whole 20 × 20 canvas, both opaque and at half opacity.
TEST_F(ImageDrawTest, PictureZoomedBeyondCairosCoordinateRangeStillCoversTheCanvas) {
  const std::string path = dir.write("red.png", test_support::solid_png(2, 2, {255, 0, 0, 255}));
  for (float opacity : {1.0f, 0.5f}) {
    Surface c(20, 20);
    // 2 × 10^7 pixels wide: far beyond what cairo's fixed-point paths hold.
    draw_at(c, image_of(path, 0, 0, 2, 2), Transform::translate(-5, -5) * Transform::scale(1e7f, 1e7f),
            opacity);
    // Half opacity rounds 127.5 up to 128 in both the red and the alpha byte.
    const int a = opacity == 1 ? 255 : 128;
    expect_px(c, 10, 10, {a, 0, 0, a}, "zoomed in");
    expect_px(c, 0, 19, {a, 0, 0, a}, "zoomed in, corner");
  }
}

TEST_F(ImageDrawTest, KeepAspectCentresThePicture) {
  // 100 × 50 picture in a 100 × 100 box keeping aspect: scale 1 and offset 25, so rows 25..74 are
  // blue; rows 26 and 73 sit one pixel inside each edge.
  const std::string path = dir.write("wide.png", test_support::solid_png(100, 50, {0, 0, 255, 255}));
  Surface c(100, 100);
  draw_at(c, image_of(path, 0, 0, 100, 100, true), Transform{}, 1.0f);
  expect_px(c, 50, 10, kNone, "above");
  expect_px(c, 50, 26, kBlue, "top row of the picture");
  expect_px(c, 50, 73, kBlue, "bottom row of the picture");
  expect_px(c, 50, 90, kNone, "below");
}

TEST_F(ImageDrawTest, NothingDrawnForMissingDegenerateOrHugeImages) {
  const std::string path = dir.write("red.png", test_support::solid_png(2, 2, {255, 0, 0, 255}));
  Surface c(20, 20);
  // Each draw from here to the huge image must leave the canvas empty: a missing file, zero and
  // negative widths, a singular transform, a NaN translation and a NaN opacity.
  draw_at(c, image_of(dir.file("missing.png"), 0, 0, 20, 20), Transform{}, 1);
  draw_at(c, image_of(path, 0, 0, 0, 20), Transform{}, 1);
  draw_at(c, image_of(path, 0, 0, -5, 20), Transform{}, 1);
  draw_at(c, image_of(path, 0, 0, 20, 20), Transform::scale(0, 1), 1);  // singular
  draw_at(c, image_of(path, 0, 0, 20, 20), Transform::translate(NAN, 0), 1);
  draw_at(c, image_of(path, 0, 0, 20, 20), Transform{}, NAN);
  Image huge = image_of(path, 0, 0, 1e6, 1e6);
  huge.alpha = 0.5;  // its offscreen would be 10^12 pixels
  draw_at(c, huge, Transform::scale(1e-5f, 1e-5f), 1);
  expect_px(c, 10, 10, kNone, "nothing drawn");
  EXPECT_EQ(cairo_status(c.cr()), CAIRO_STATUS_SUCCESS);  // and the context is still usable
  // A normal draw after the failed ones shows they left no lasting state on the context.
  draw_at(c, image_of(path, 0, 0, 20, 20), Transform{}, 1);
  expect_px(c, 10, 10, kRed, "drawn afterwards");
}

TEST_F(ImageDrawTest, SvgWholeAndAtHalfOpacity) {
  const std::string path = dir.write("layers.svg", std::string(kLayers));
  Surface c(60, 40);
  // At natural size A is red at x 0..10, B green at 10..20, and C blue over the top half (y 0..5)
  // of x 5..15, so (7, 2) is blue and (2, 7) red.
  draw_at(c, image_of(path, 0, 0, 30, 10), Transform{}, 1);
  expect_px(c, 2, 7, kRed, "A");
  expect_px(c, 17, 7, kGreen, "B");
  expect_px(c, 7, 2, kBlue, "C over A");
  // A 60 × 20 box doubles both axes, so A covers x 0..20 and B x 20..40; y = 35 is row 15 of the
  // box, below where C would be.
  Image half = image_of(path, 0, 20, 60, 20);  // stretched 2 × 2
  half.alpha = 0.5;
  draw_at(c, half, Transform{}, 1);
  expect_px(c, 4, 35, {128, 0, 0, 128}, "A at half opacity");
  expect_px(c, 34, 35, {0, 128, 0, 128}, "B at half opacity");
}

// Whether the pixel square (px, py)–(px + 1, py + 1) and the convex
// quadrilateral q meet in more than an edge (separating axes: the square's
// and the quadrilateral's sides).
bool pixel_meets(int px, int py, const std::array<renderer_core::Point, 4>& q) {
  // Projections that overlap by less than this (in pixel units) count as separate, so a square
  // that only touches the quadrilateral along an edge does not meet it.
  constexpr double kEdge = 1e-3;
  // Projects both shapes onto the axis (ax, ay) and reports whether their intervals are disjoint;
  // one disjoint axis proves the convex shapes do not meet.
  auto separated = [&](double ax, double ay) {
    double qmin = 1e300, qmax = -1e300, smin = 1e300, smax = -1e300;
    for (const auto& p : q) {
      const double v = ax * p.x + ay * p.y;
      qmin = std::min(qmin, v), qmax = std::max(qmax, v);
    }
    for (int c = 0; c < 4; ++c) {
      // The two low bits of c select the square's corner: c = 0 is (px, py), c = 3 is (px + 1, py
      // + 1).
      const double v = ax * (px + (c & 1)) + ay * (py + (c >> 1));
      smin = std::min(smin, v), smax = std::max(smax, v);
    }
    // The axes are not normalised, so the tolerance is scaled by the axis length to stay 1e-3
    // pixels.
    const double len = std::hypot(ax, ay);
    return qmax <= smin + kEdge * len || smax <= qmin + kEdge * len;
  };
  if (separated(1, 0) || separated(0, 1)) return false;
  for (int i = 0; i < 4; ++i) {
    const auto a = q[i], b = q[(i + 1) % 4];
    // The normal of side a→b: (b.y − a.y, a.x − b.x) is perpendicular to the side.
    if (separated(b.y - a.y, a.x - b.x)) return false;
  }
  return true;
}

// Drawings that paint beyond their canvas where the measure of them does not
// see it: strokes too wide for cairo's fixed-point numbers, and a group at
// an opacity (drawn by librsvg through a surface that reaches a pixel past
// the canvas) whose content runs on beyond it. Placed at whole and
// fractional pixels, turned, scaled, faded and fitted into a wider box, none
// paints a pixel wholly outside its placed picture, and what lies inside
// still shows.
TEST_F(ImageDrawTest, NothingOfADrawingShowsInAPixelOutsideItsPicture) {
  const char* strokes[] = {
      R"(<path d="M10 10 L90 10" stroke="red" stroke-width="1e8" stroke-linecap="square"/>)",
      R"(<path d="M10 10 L90 60" stroke="red" stroke-width="1e9" stroke-linecap="square"/>)",
      R"(<path d="M10 10 L90 60" stroke="red" stroke-width="1e8"/>)",
  };
  std::vector<std::pair<std::string, renderer_core::Point>> drawings;  // path, natural size
  for (int i = 0; i < 3; ++i) {
    drawings.push_back(
        {dir.write("stroke" + std::to_string(i) + ".svg",
                   std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="75">)") +
                       strokes[i] + "</svg>"),
         {100, 75}});
  }
  // The 0.25-opacity group's rectangle runs from x 1100 to 1400, 120 units past the 1280-wide
  // canvas; that overhang must not show.
  drawings.push_back({dir.write("spill.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg"
      width="1280" height="1024"><rect width="1280" height="1024" fill="#203040"/>
      <g opacity="0.25"><rect x="1100" y="300" width="300" height="400" fill="#fff"/></g></svg>)")),
                      {1280, 1024}});
  const struct {
    const char* what;
    double x, y, w, h;
    bool keep_aspect;
    float turn, scale, alpha;
  } placements[] = {
      {"on whole pixels", 60, 45, 200, 150, false, 0, 1, 1},
      {"between pixels", 60.4f, 45.7f, 199.5f, 150.2f, false, 0, 1, 1},
      {"fitted into a wider box", 60, 45, 200, 150, true, 0, 1, 1},
      {"at half opacity", 60, 45, 200, 150, false, 0, 1, 0.5},
      {"fitted and faded", 60, 45, 200, 150, true, 0, 1, 0.5},
      {"turned", 90, 70, 150, 110, false, 0.3f, 1, 1},
      {"turned and faded", 90, 70, 150, 110, false, -0.5f, 1, 0.5},
      {"at twice the size", 30, 20, 100, 75, false, 0, 2, 1},
  };
  for (const auto& [path, natural] : drawings) {
    for (const auto& p : placements) {
      SCOPED_TRACE(testing::Message() << path << ", " << p.what);
      Surface c(320, 240);
      Image im = image_of(path, p.x, p.y, p.w, p.h, p.keep_aspect);
      im.alpha = p.alpha;
      // Turned about the middle of the frame, or scaled from its corner.
      const Transform t = Transform::translate(160, 120) * Transform::rotate(p.turn) *
                          Transform::translate(-160, -120) * Transform::scale(p.scale, p.scale);
      draw_at(c, im, t, 1);
      // The placed quadrilateral is rebuilt the way drawing places it: box origin, then fit
      // offset, then natural size times fit scale. For example, 1280 × 1024 fitted into 200 × 150
      // gives scale 150/1024 = 0.1465, width 187.5 and offset_x 6.25.
      const auto fit =
          image_fit(static_cast<float>(p.w), static_cast<float>(p.h), natural.x, natural.y, p.keep_aspect);
      ASSERT_TRUE(fit);
      const Transform picture = t * Transform::translate(static_cast<float>(p.x), static_cast<float>(p.y)) *
                                Transform::translate(fit->offset_x, fit->offset_y);
      const float pw = natural.x * fit->scale_x, ph = natural.y * fit->scale_y;
      const std::array<renderer_core::Point, 4> quad = {picture.map({0, 0}), picture.map({pw, 0}),
                                                        picture.map({pw, ph}), picture.map({0, ph})};
      int outside = 0, inside = 0;
      for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
          // Only painted pixels are counted; a partly covered edge pixel still meets the
          // quadrilateral and counts as inside.
          if (c.at(x, y).a == 0) continue;
          (pixel_meets(x, y, quad) ? inside : outside) += 1;
        }
      }
      EXPECT_EQ(outside, 0);
      // (What strokes so wide draw inside is cairo's affair.)
      if (natural.x == 1280) {
        // The spill drawing's background fills its whole canvas, so some of it must show at every
        // placement.
        EXPECT_GT(inside, 0);
      }
    }
  }
}

// A translucent drawing drawn again on a thread (from the offscreen it
// kept) gives exactly the pixels of a first draw on a fresh thread, under
// every placement, box size, opacity and layer selection.
TEST_F(ImageDrawTest, ATranslucentSvgDrawnAgainMatchesAFirstDraw) {
  const std::string layers = dir.write("layers.svg", std::string(kLayers));
  const std::string round =
      dir.write("round.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
  <circle cx="10" cy="10" r="8.3" fill="#3a7" stroke="#014" stroke-width="1.7"/></svg>)"));
  // only_b hides layers A and C, so the drawing that goes through the offscreen differs from the
  // full one.
  struct Draw {
    std::string path;
    float w, h, alpha;
    Transform t;
    bool only_b = false;
  };
  const std::vector<Draw> draws = {
      {round, 30, 30, 0.5f, Transform::translate(3.25f, 4.5f)},
      {round, 30, 30, 0.5f, Transform::translate(7.6f, 1.1f) * Transform::rotate(0.3f)},
      {round, 31, 30, 0.7f, Transform::translate(3.25f, 4.5f)},
      {layers, 45, 15, 0.4f, Transform::translate(0.5f, 20.25f)},
      {layers, 45, 15, 0.4f, Transform::translate(0.5f, 20.25f), true},
      {layers, 45, 15, 0.9f, Transform::scale(1.5f, 1.5f)},
  };
  // The whole surface is returned as raw bytes, stride padding included, so the comparison is
  // exact to the byte.
  auto render = [&](const Draw& d) {
    Surface c(64, 48);
    Image im = image_of(d.path, 0, 0, d.w, d.h);
    im.alpha = d.alpha;
    if (d.only_b) im.hidden_layers = {common::SharedStr("A"), common::SharedStr("C")};
    draw_at(c, im, d.t, 1);
    cairo_surface_flush(c.surface());
    const auto* data = cairo_image_surface_get_data(c.surface());
    return std::vector<unsigned char>(data, data + cairo_image_surface_get_stride(c.surface()) * 48);
  };
  std::vector<std::vector<unsigned char>> fresh;
  for (const Draw& d : draws) {
    // Each first draw runs on a new thread that is joined before the next starts, so none of them
    // can reuse anything kept from an earlier draw.
    std::thread([&] { fresh.push_back(render(d)); }).join();
  }
  // Both passes run on the test's own thread: the first may keep offscreens, the second draws from
  // them, and both must equal the fresh bytes.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < draws.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << ", draw " << i);
      EXPECT_TRUE(render(draws[i]) == fresh[i]);
    }
  }
}

// Box offscreens of 256 KiB and more take their pixels from the thread's
// kept buffers: one that a pixmap gave back full of other pixels still
// draws a translucent picture or drawing exactly as a first draw on a
// fresh thread does.
TEST_F(ImageDrawTest, AnOffscreenOnABufferGivenBackDirtyDrawsAsAFreshOne) {
  const std::string picture =
      dir.write("ramp.png", test_support::rgba_png(97, 61, [](std::uint32_t x, std::uint32_t y) {
                  // The alpha byte runs from 40 to 136 across the picture, so it is translucent
                  // even before the node's alpha applies.
                  return std::array<std::uint8_t, 4>{
                      static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 4),
                      static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(40 + x)};
                }));
  const std::string round =
      dir.write("round.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
  <circle cx="10" cy="10" r="8.3" fill="#3a7" stroke="#014" stroke-width="1.7"/></svg>)"));
  struct Draw {
    std::string path;
    float alpha;
    Transform t;
  };
  // Boxes of 300 x 260 pixels (about 300 KB), placed off the pixel grid.
  const std::vector<Draw> draws = {
      {picture, 0.5f, Transform::translate(3.25f, 4.5f)},
      {picture, 0.8f, Transform::translate(7.6f, 1.1f) * Transform::rotate(0.2f)},
      {round, 0.6f, Transform::translate(2.5f, 6.75f)},
  };
  auto render = [&](const Draw& d) {
    Surface c(320, 280);
    Image im = image_of(d.path, 0, 0, 300, 260, false);
    im.alpha = d.alpha;
    draw_at(c, im, d.t, 1);
    cairo_surface_flush(c.surface());
    const auto* data = cairo_image_surface_get_data(c.surface());
    return std::vector<unsigned char>(data, data + cairo_image_surface_get_stride(c.surface()) * 280);
  };
  for (std::size_t i = 0; i < draws.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "draw " << i);
    std::vector<unsigned char> fresh;
    // The reference draw runs on a thread of its own that has no kept buffers.
    std::thread([&] { fresh = render(draws[i]); }).join();
    std::thread([&] {
      // A buffer of the offscreen's class, given back full of white.
      {
        // 300 · 260 · 4 = 312,000 bytes, over 256 KiB; the pixmap is dropped at the end of this
        // scope, handing its all-white buffer back to this thread's keep before the draw.
        auto dirty = Pixmap::create_filled(300, 260, 0xFFFFFFFFu);
        ASSERT_TRUE(dirty.ok());
      }
      EXPECT_TRUE(render(draws[i]) == fresh);
    }).join();
  }
}

TEST_F(ImageDrawTest, SvgLayerLoopHidesOverridesAndMoves) {
  const std::string path = dir.write("layers.svg", std::string(kLayers));
  {
    Surface c(30, 10);
    Image im = image_of(path, 0, 0, 30, 10);
    // Hiding B leaves its columns empty while A and C still draw in document order.
    im.hidden_layers = {common::SharedStr("B")};
    draw_at(c, im, Transform{}, 1);
    expect_px(c, 2, 7, kRed, "A");
    expect_px(c, 17, 7, kNone, "B hidden");
    expect_px(c, 7, 2, kBlue, "C drawn after A");
  }
  {
    Surface c(30, 10);
    Image im = image_of(path, 0, 0, 30, 10);
    // An override with alpha 0 removes C, uncovering A's red at (7, 2); B's override at 0.5 gives
    // premultiplied {0, 128, 0, 128}.
    im.layers = {layer("C", 0, 0, 0), layer("B", 0, 0, 0.5)};
    draw_at(c, im, Transform{}, 1);
    expect_px(c, 7, 2, kRed, "C removed by alpha 0");
    expect_px(c, 17, 7, {0, 128, 0, 128}, "B at its override's alpha");
  }
  {
    // A moved by 10 node units; at render scale 2 that is 20 pixels.
    Surface c(60, 20);
    Image im = image_of(path, 0, 0, 30, 10);
    // A's 10-unit move becomes 20 pixels at scale 2: it leaves device columns 0..20 for 20..40,
    // and with B and C hidden nothing else fills its old place.
    im.layers = {layer("A", 10, 0, 1)};
    im.hidden_layers = {common::SharedStr("B"), common::SharedStr("C")};
    draw_at(c, im, Transform::scale(2, 2), 1);
    expect_px(c, 10, 14, kNone, "A's old place");
    expect_px(c, 30, 14, kRed, "A moved");
  }
}

TEST_F(ImageDrawTest, OpenRasterLayersAtTheirOffsets) {
  using test_support::ZipMethod;
  // The layer entries are stored with two different zip methods, so both must be read for either
  // layer to show.
  const std::string path = dir.write(
      "two.ora", test_support::ora_file(20, 10,
                                        {
                                            {"top", 10, 10, 10, {0, 0, 255, 255}, ZipMethod::Zstd},
                                            {"bottom", 0, 15, 10, {255, 0, 0, 255}, ZipMethod::Deflate},
                                        },
                                        ZipMethod::Zstd));
  {
    Surface c(40, 20);  // the canvas stretched 2 × 2: offsets scale with it
    draw_at(c, image_of(path, 0, 0, 40, 20), Transform{}, 1);
    expect_px(c, 5, 10, kRed, "bottom");
    expect_px(c, 25, 10, kBlue, "top over bottom at x 10 · 2");
    expect_px(c, 35, 10, kBlue, "top");
  }
  {
    Surface c(40, 20);
    Image im = image_of(path, 0, 0, 40, 20);
    // With top at alpha 0, bottom's red shows at device 25, and device 35 lies past bottom's
    // extent.
    im.layers = {layer("top", 0, 0, 0)};
    draw_at(c, im, Transform{}, 1);
    expect_px(c, 25, 10, kRed, "top removed by alpha 0");
    expect_px(c, 35, 10, kNone, "nothing beyond bottom");
  }
  {
    Surface c(40, 20);
    Image im = image_of(path, 0, 0, 40, 20);
    im.hidden_layers = {common::SharedStr("bottom")};
    // The offset is applied in device pixels here, not stretched by the box's 2×: top moves from
    // device 20..40 to 0..20, so device 5 shows it at half opacity and device 25 is left empty.
    im.layers = {layer("top", -20, 0, 0.5)};  // moved left, unscaled
    draw_at(c, im, Transform{}, 1);
    expect_px(c, 5, 10, {0, 0, 128, 128}, "top moved by -20 at half opacity");
    expect_px(c, 25, 10, kNone, "bottom hidden, top gone from here");
  }
}

}  // namespace
