#include "renderer_raster/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/raster_scene.hpp"
#include "support/render_context.hpp"

namespace {

using namespace raster_test;
using renderer_raster::render_scene;
using renderer_raster::render_scene_fit;
using renderer_raster::render_scene_to_u32;

TEST(RenderScene, Sizes) {
  const struct {
    double w, h;
    float scale;
    std::uint32_t pw, ph;
  } cases[] = {
      {1920, 1080, 0.5f, 960, 540}, {1920, 1080, 0.0001f, 1, 1}, {-50, 10, 1, 1, 10},
      {NAN, 10, 1, 1, 10},          {10.5, 2.5, 1, 11, 3},       {3, 4, 2.5f, 8, 10},
  };
  for (const auto& c : cases) {
    auto p = render_scene(qm_test::render_context(), scene(c.w, c.h, kBlack), c.scale);
    ASSERT_TRUE(p.ok()) << c.w;
    EXPECT_EQ(p->width(), c.pw) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_EQ(p->height(), c.ph) << c.w << "x" << c.h << " at " << c.scale;
  }
}

TEST(RenderScene, TooLargeFails) {
  // Beyond a row length cairo can hold, beyond 32767 a side, beyond 2^28
  // pixels, and the height alone.
  for (auto [w, h] : {std::pair{600000000.0, 10.0}, {40000.0, 10.0}, {20000.0, 20000.0}, {10.0, 1e12}}) {
    auto p = render_scene(qm_test::render_context(), scene(w, h, kBlack), 1);
    ASSERT_FALSE(p.ok()) << w << "x" << h;
    EXPECT_EQ(p.error().message, "invalid scene dimensions");
  }
}

TEST(RenderScene, BackgroundBytes) {
  const struct {
    Color bg;
    Rgba8 want;
  } cases[] = {
      {{1, 0, 0, 0.5f}, {128, 0, 0, 128}},
      {{1.2f, 0, 0, 1}, kBlackPx},
      {{0, NAN, 0, 1}, kBlackPx},
      {{-0.0f, 0, 0, 1}, kBlackPx},
      {{0.2f, 0.4f, 0.6f, 1}, {51, 102, 153, 255}},
      {kNone, kClearPx},
  };
  for (const auto& c : cases) {
    auto p = render_scene(qm_test::render_context(), scene(3, 2, c.bg), 1);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(px_near(*p, 0, 0, c.want));
    EXPECT_TRUE(px_near(*p, 2, 1, c.want));
  }
}

TEST(RenderScene, ZOrder) {
  // Equal z_level: list order. A lower z_level draws below even when later.
  auto p = render_scene(qm_test::render_context(),
                        scene(10, 10, kBlack,
                              {rect(0, 0, 10, 10, fill(kRed)), rect(0, 0, 5, 10, fill(kBlue)),
                               rect(5, 0, 5, 10, fill(kWhite), -1)}),
                        1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 2, 5, kBluePx));
  EXPECT_TRUE(px_near(*p, 7, 5, kRedPx));

  // A NaN z_level neither crashes nor hides the node.
  auto q = render_scene(qm_test::render_context(),
                        scene(10, 10, kBlack, {rect(0, 0, 10, 10, fill(kRed), NAN)}), 1);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(px_near(*q, 5, 5, kRedPx));
}

TEST(RenderScene, GroupAlphaMultipliesWithoutCompositing) {
  auto g = group(0, 0, 20, 10, {rect(0, 0, 12, 10, fill(kWhite)), rect(8, 0, 12, 10, fill(kWhite))});
  g.alpha = 0.5;
  auto p = render_scene(qm_test::render_context(), scene(20, 10, kBlack, {as_node(g)}), 1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 2, 5, {128, 128, 128, 255}));
  EXPECT_TRUE(px_near(*p, 10, 5, {191, 191, 191, 255}));  // each painted at 0.5: 0.75 where they overlap
  EXPECT_TRUE(px_near(*p, 18, 5, {128, 128, 128, 255}));

  // Shape alpha 0.5 in a group of 0.5 with a fill alpha of 0.5: 0.125.
  auto h = group(0, 0, 20, 10, {rect(0, 0, 20, 10, fill({1, 1, 1, 0.5f}, 0.5))});
  h.alpha = 0.5;
  auto q = render_scene(qm_test::render_context(), scene(20, 10, kNone, {as_node(h)}), 1);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(px_near(*q, 5, 5, {32, 32, 32, 32}));
}

TEST(RenderScene, RotationAboutPivot) {
  // Box 100 x 50 turned 90 degrees clockwise about (50, 25): (x, y) goes to
  // (75 - y, x - 25), so the strip [40, 60] x [0, 10] lands on
  // [65, 75] x [15, 35].
  auto g = group(0, 0, 100, 50, {rect(40, 0, 20, 10, fill(kRed))});
  g.rotation = 90;
  g.pivot_x = 0.5, g.pivot_y = 0.5;
  auto p = render_scene(qm_test::render_context(), scene(100, 50, kBlack, {as_node(g)}), 1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 70, 25, kRedPx));
  EXPECT_TRUE(px_near(*p, 66, 16, kRedPx));
  EXPECT_TRUE(px_near(*p, 50, 5, kBlackPx));
  EXPECT_TRUE(px_near(*p, 70, 37, kBlackPx));

  // The same at render scale 2, with a scale and a translation on the group.
  g.x = 10;
  g.scale_x = g.scale_y = 0.5;  // about the pivot too: the strip lands on [67.5, 72.5] x [20, 30]
  auto q = render_scene(qm_test::render_context(), scene(100, 50, kBlack, {as_node(g)}), 2);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(px_near(*q, 2 * 70, 2 * 25, kRedPx));
  EXPECT_TRUE(px_near(*q, 2 * 66, 2 * 25, kBlackPx));
  EXPECT_TRUE(px_near(*q, 2 * 70, 2 * 31, kBlackPx));
}

TEST(RenderScene, SingularOrNanTransformsDoNotPoisonLaterNodes) {
  auto flat = group(0, 0, 10, 10, {rect(0, 0, 10, 10, fill(kBlue))});
  flat.scale_x = 0;
  auto nan = group(0, 0, 10, 10, {rect(0, 0, 10, 10, fill(kBlue))});
  nan.rotation = NAN;
  auto huge = group(0, 0, 10, 10, {rect(0, 0, 10, 10, fill(kBlue))});
  huge.scale_x = huge.scale_y = 1e30;
  auto p = render_scene(
      qm_test::render_context(),
      scene(10, 10, kBlack, {as_node(flat), as_node(nan), as_node(huge), rect(0, 0, 10, 10, fill(kRed))}), 1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 5, 5, kRedPx));
}

TEST(RenderScene, Shapes) {
  std::vector<PathCmd> triangle{path_cmd::Move{0, 0, 0}, path_cmd::Line{0, 20, 0}, path_cmd::Line{0, 0, 20},
                                path_cmd::Close{0}};
  auto p = render_scene(qm_test::render_context(),
                        scene(60, 20, kBlack,
                              {ellipse(20, 0, 20, 20, fill(kRed)), path(triangle, fill(kBlue)),
                               rect(40, 0, 20, 20, fill({1.5f, 0, 0, 1})),  // unusable: opaque black
                               rect(50, 10, -5, 5, fill(kWhite))}),         // negative: nothing
                        1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 30, 10, kRedPx));    // ellipse centre
  EXPECT_TRUE(px_near(*p, 21, 1, kBlackPx));   // outside the oval, inside its box
  EXPECT_TRUE(px_near(*p, 3, 3, kBluePx));     // inside the triangle
  EXPECT_TRUE(px_near(*p, 17, 17, kBlackPx));  // beyond its hypotenuse
  EXPECT_TRUE(px_near(*p, 45, 12, kBlackPx));
  EXPECT_TRUE(px_near(*p, 48, 12, kBlackPx));
}

TEST(RenderScene, TransparentPaintsDrawNothing) {
  ShapeStyle s{{1, 0, 0, 0}, {0, 0, 1, 0}, 4, 1};
  auto p = render_scene(qm_test::render_context(), scene(10, 10, kNone, {rect(2, 2, 6, 6, s)}), 1);
  ASSERT_TRUE(p.ok());
  for (std::uint32_t v : p->words()) ASSERT_EQ(v, 0u);
}

TEST(RenderScene, ThinHairlineAndNegativeStrokes) {
  // Width 0 rectangle: no fill, but its 2-unit stroke straddles x = 10.
  auto p = render_scene(qm_test::render_context(),
                        scene(20, 20, kBlack, {rect(10, 2, 0, 16, ShapeStyle{kRed, kWhite, 2, 1})}), 1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 9, 10, kWhitePx));
  EXPECT_TRUE(px_near(*p, 10, 10, kWhitePx));
  EXPECT_TRUE(px_near(*p, 12, 10, kBlackPx));

  // Stroke width 0 is one device pixel wide at any scale; negative is nothing.
  std::vector<PathCmd> line{path_cmd::Move{0, 1, 10.625}, path_cmd::Line{0, 19, 10.625}};
  auto q = render_scene(qm_test::render_context(), scene(20, 20, kBlack, {path(line, stroke(kWhite, 0))}), 4);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(px_near(*q, 40, 42, kWhitePx));
  EXPECT_TRUE(px_near(*q, 40, 41, kBlackPx));
  EXPECT_TRUE(px_near(*q, 40, 43, kBlackPx));

  auto r = render_scene(
      qm_test::render_context(),
      scene(20, 20, kBlack, {path(line, stroke(kWhite, -1)), path(line, stroke(kWhite, NAN))}), 4);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(px_near(*r, 40, 42, kBlackPx));
}

TEST(RenderScene, TrimmedPathStroke) {
  std::vector<PathCmd> line{path_cmd::Move{0, 0, 5.5}, path_cmd::Line{0, 20, 5.5}};
  auto p = render_scene(qm_test::render_context(),
                        scene(20, 10, kBlack, {path(line, stroke(kWhite, 1), 0.25, 0.5)}), 1);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 3, 5, kBlackPx));
  EXPECT_TRUE(px_near(*p, 7, 5, kWhitePx));
  EXPECT_TRUE(px_near(*p, 12, 5, kBlackPx));
}

}  // namespace

namespace {

TEST(RenderScene, ZoomedFarBeyondTheFrame) {
  // Device coordinates in the millions: cairo's fixed point would wrap, so
  // such paths are cut to the frame first. The rectangle's left edge sits at
  // x = 50 and it runs a hundred million pixels to the right.
  for (double zoom : {1e6, 1e8, 1e30}) {
    auto g = group(50, 50, 10, 10,
                   {rect(0, -5, 10, 10, fill(kRed)),
                    path({path_cmd::Move{0, -1e-3, 0.5 / zoom}, path_cmd::Line{0, 1e-3, 0.5 / zoom}},
                         stroke(kWhite, 0))});
    g.scale_x = g.scale_y = zoom;
    g.clip_y = -1, g.clip_h = 1.9;  // a clip rectangle just as large: y from 50 - 10 zoom to 50 + 9 zoom
    auto p = render_scene(qm_test::render_context(), scene(100, 100, kBlack, {as_node(g)}), 1);
    ASSERT_TRUE(p.ok());
    SCOPED_TRACE(zoom);
    EXPECT_TRUE(px_near(*p, 10, 10, kBlackPx));
    EXPECT_TRUE(px_near(*p, 60, 10, kRedPx));
    EXPECT_TRUE(px_near(*p, 99, 99, kRedPx));
    EXPECT_TRUE(px_near(*p, 10, 90, kBlackPx));
    EXPECT_TRUE(px_near(*p, 70, 5, kRedPx));
    if (zoom == 1e6) {
      EXPECT_TRUE(px_near(*p, 70, 50, kWhitePx));  // the hairline runs along y = 50.5, 2000 pixels long
    }
  }
  // A zoomed ellipse covers everything.
  auto e = group(50, 50, 0, 0, {ellipse(-5, -5, 10, 10, fill(kBlue))});
  e.scale_x = e.scale_y = 1e7;
  auto q = render_scene(qm_test::render_context(), scene(100, 100, kBlack, {as_node(e)}), 1);
  ASSERT_TRUE(q.ok());
  EXPECT_TRUE(px_near(*q, 0, 0, kBluePx));
  EXPECT_TRUE(px_near(*q, 99, 99, kBluePx));
}

}  // namespace
