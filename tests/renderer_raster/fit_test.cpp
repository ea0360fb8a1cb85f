// Letterboxing, 0RGB frame buffers and the pixmap's byte forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "renderer_raster/render.hpp"
#include "support/raster_scene.hpp"
#include "support/render_context.hpp"

namespace {

using namespace raster_test;
using renderer_raster::render_scene_fit;
using renderer_raster::render_scene_to_u32;

TEST(RenderSceneFit, LetterboxesOnOpaqueBlack) {
  auto p = render_scene_fit(qm_test::render_context(), scene(1920, 1080, {0, 0, 1, 0.5f}), 1000, 1000);
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p->width(), 1000u);
  ASSERT_EQ(p->height(), 1000u);
  // s = 0.5208333: the scene is 1000 x 563, drawn at (0, 218).
  EXPECT_TRUE(px_near(*p, 500, 217, {0, 0, 0, 255}));
  EXPECT_TRUE(px_near(*p, 500, 218, {0, 0, 128, 255}));  // half-transparent blue over black
  EXPECT_TRUE(px_near(*p, 0, 780, {0, 0, 128, 255}));
  EXPECT_TRUE(px_near(*p, 999, 781, {0, 0, 0, 255}));

  auto tall =
      render_scene_fit(qm_test::render_context(), scene(100, 200, kWhite), 300, 300);  // 150 x 300 at (75, 0)
  ASSERT_TRUE(tall.ok());
  EXPECT_TRUE(px_near(*tall, 74, 10, {0, 0, 0, 255}));
  EXPECT_TRUE(px_near(*tall, 75, 10, {255, 255, 255, 255}));
  EXPECT_TRUE(px_near(*tall, 224, 299, {255, 255, 255, 255}));
  EXPECT_TRUE(px_near(*tall, 225, 299, {0, 0, 0, 255}));
}

// The letterboxed frame takes a recycled buffer without clearing it: every
// word is black around the scene and the scene over black within, as a
// whole-frame black fill with the scene copied over it would leave them,
// for bars above and below, left and right, and of odd widths.
TEST(RenderSceneFit, EveryWordOfALetterboxIsWrittenOnARecycledBuffer) {
  struct Case {
    double sw, sh;
    std::uint32_t w, h;
  };
  for (const Case& c : {Case{1920, 1080, 1000, 1000}, Case{100, 200, 301, 300}, Case{333, 100, 640, 480},
                        Case{640, 481, 640, 480}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const auto frame = scene(c.sw, c.sh, {0.2f, 0.4f, 0.6f, 0.5f},
                             {rect(c.sw * 0.25, c.sh * 0.25, c.sw / 3, c.sh / 3, fill(kRed, 0.7))});
    std::thread([&] {
      {
        // The buffers the scene and the letterbox will take (the thread
        // keeps two), full of other words.
        auto dirty = Pixmap::create_filled(c.w, c.h, 0x12345678u);
        auto dirtier = Pixmap::create_filled(c.w, c.h, 0x9abcdef0u);
        ASSERT_TRUE(dirty.ok() && dirtier.ok());
      }
      auto boxed = render_scene_fit(qm_test::render_context(), frame, c.w, c.h);
      ASSERT_TRUE(boxed.ok()) << boxed.error().message;
      const float s = std::min(static_cast<float>(c.w) / static_cast<float>(c.sw),
                               static_cast<float>(c.h) / static_cast<float>(c.sh));
      auto inner = renderer_raster::render_scene(qm_test::render_context(), frame, s);
      ASSERT_TRUE(inner.ok());
      std::vector<std::uint32_t> want(std::size_t{c.w} * c.h, 0xff000000u);
      const std::int64_t ox = (std::int64_t{c.w} - inner->width()) / 2;
      const std::int64_t oy = (std::int64_t{c.h} - inner->height()) / 2;
      const auto src = inner->words();
      for (std::int64_t y = 0; y < inner->height(); ++y) {
        for (std::int64_t x = 0; x < inner->width(); ++x) {
          if (x + ox >= 0 && x + ox < c.w && y + oy >= 0 && y + oy < c.h)
            want[(y + oy) * c.w + x + ox] = src[y * inner->width() + x] | 0xff000000u;
        }
      }
      const auto got = boxed->words();
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
    }).join();
  }
}

TEST(RenderSceneFit, ExactFitIsReturnedUnchanged) {
  auto p = render_scene_fit(qm_test::render_context(),
                            scene(192, 108, kNone, {rect(10, 10, 5, 5, fill(kRed))}), 192, 108);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(px_near(*p, 0, 0, {0, 0, 0, 0}));  // a transparent background stays transparent
  EXPECT_TRUE(px_near(*p, 12, 12, {255, 0, 0, 255}));
}

TEST(RenderSceneFit, InvalidTargets) {
  // Beyond the pixmap budget (a side over 32767, or over 2^28 pixels) the
  // target is what is wrong, whatever the scene's size.
  for (auto [w, h] : {std::pair{0u, 100u},
                      {100u, 0u},
                      {600000000u, 100u},
                      {32768u, 100u},
                      {100u, 40000u},
                      {30000u, 30000u}}) {
    for (auto [sw, sh] : {std::pair{100.0, 100.0}, {10.0, 2000.0}}) {
      auto p = render_scene_fit(qm_test::render_context(), scene(sw, sh, kWhite), w, h);
      ASSERT_FALSE(p.ok()) << w << "x" << h;
      EXPECT_EQ(p.error().message, "invalid target resolution") << w << "x" << h << " of " << sw << "x" << sh;
    }
  }
  // At the budget's edge it still renders.
  auto edge = render_scene_fit(qm_test::render_context(), scene(100, 100, kWhite), 32767, 8);
  ASSERT_TRUE(edge.ok()) << edge.error().message;
  EXPECT_EQ(edge->width(), 32767u);
}

TEST(RenderSceneFit, TheSceneIsRenderedBeforeItIsFitted) {
  // Beyond the budget at the fitted scale and at its own size: the scene's
  // own failure comes first, whatever the target says.
  for (auto [w, h] : {std::pair{40000u, 18u}, {40000u, 100u}}) {
    auto p = render_scene_fit(qm_test::render_context(), scene(40000, 18, kWhite), w, h);
    ASSERT_FALSE(p.ok()) << w << "x" << h;
    EXPECT_EQ(p.error().message, "invalid scene dimensions") << w << "x" << h;
  }
  // Scaled down into a small target it is drawn.
  auto small = render_scene_fit(qm_test::render_context(), scene(40000, 18, kWhite), 400, 18);
  ASSERT_TRUE(small.ok()) << small.error().message;
  EXPECT_EQ(small->width(), 400u);
  EXPECT_TRUE(px_near(*small, 200, 9, {255, 255, 255, 255}) || px_near(*small, 200, 8, {255, 255, 255, 255}));
}

TEST(RenderSceneToU32, ZeroRgbWords) {
  Color c{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1};
  std::vector<std::uint32_t> out(4 * 3 + 2, 0xdeadbeef);
  ASSERT_TRUE(render_scene_to_u32(qm_test::render_context(), scene(4, 3, c), 4, 3, out).ok());
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(out[i], 10u * 65536 + 20 * 256 + 30) << i;
  EXPECT_EQ(out[12], 0xdeadbeefu);  // beyond the frame: left alone
  EXPECT_EQ(out[13], 0xdeadbeefu);

  // The premultiplied bytes, alpha dropped; a short buffer takes only its part.
  std::vector<std::uint32_t> shorter(5, 0);
  ASSERT_TRUE(
      render_scene_to_u32(qm_test::render_context(), scene(4, 3, {1, 0, 0, 0.5f}), 4, 3, shorter).ok());
  for (std::uint32_t w : shorter) EXPECT_EQ(w, 128u << 16);

  auto bad = render_scene_to_u32(qm_test::render_context(), scene(4, 3, c), 0, 3, out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid target resolution");
}

TEST(Pixmap, ByteForms) {
  auto p = Pixmap::create(2, 1);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->pixel(0, 0), (Rgba8{0, 0, 0, 0}));  // new pixmaps are transparent
  auto w = p->words();
  w[0] = renderer_raster::rgba_to_word({100, 50, 25, 128});
  w[1] = renderer_raster::rgba_to_word({10, 20, 30, 255});
  p->mark_dirty();
  EXPECT_EQ(p->rgba_premultiplied(), (std::vector<std::uint8_t>{100, 50, 25, 128, 10, 20, 30, 255}));
  EXPECT_EQ(p->rgba_straight(), (std::vector<std::uint8_t>{199, 100, 50, 128, 10, 20, 30, 255}));
  std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
  auto q = Pixmap::from_rgba_premultiplied(bytes, 2, 1);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->rgba_premultiplied(), bytes);
  EXPECT_FALSE(Pixmap::from_rgba_premultiplied(bytes, 2, 2).ok());
  EXPECT_EQ(Pixmap::create(0, 5).error().message, "invalid scene dimensions");
  EXPECT_EQ(Pixmap::create(32768, 1).error().message, "invalid scene dimensions");
  EXPECT_EQ(Pixmap::create(16384, 16385).error().message, "invalid scene dimensions");
}

}  // namespace
