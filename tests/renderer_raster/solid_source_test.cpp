// Solid sources from the thread's own patterns: the pixels of cairo's own
// solid sources, one pattern per colour kept per thread, within the bound,
// and frames drawn on many threads at once the same as on one.

#include "renderer_raster/solid_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "renderer_core/base/cairo_handle.hpp"
#include "renderer_raster/render.hpp"
#include "support/raster_scene.hpp"
#include "support/render_context.hpp"

namespace {

using renderer_core::CairoContext;
using renderer_core::CairoSurface;
using renderer_raster::kMaxSolidPatterns;
using renderer_raster::set_solid_source;
using renderer_raster::thread_solid_patterns;

enum class Source { Cairo, Kept };

// An anti-aliased triangle and a rectangle over a half-covered background,
// in `c`, on a small ARGB32 surface: its bytes.
std::vector<unsigned char> draw(common::Color c, Source source) {
  constexpr int kSide = 16;
  const CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide));
  {
    const CairoContext cr(cairo_create(s.get()));
    cairo_set_source_rgba(cr.get(), 0.3, 0.6, 0.9, 0.5);
    cairo_paint(cr.get());
    for (int shape = 0; shape < 2; ++shape) {
      if (shape == 0) {
        cairo_move_to(cr.get(), 1.3, 2.7);
        cairo_line_to(cr.get(), 14.6, 5.2);
        cairo_line_to(cr.get(), 6.1, 15.4);
        cairo_close_path(cr.get());
      } else {
        cairo_rectangle(cr.get(), 9, 1, 6, 4);
      }
      if (source == Source::Cairo) {
        cairo_set_source_rgba(cr.get(), c.r, c.g, c.b, c.a);
      } else {
        set_solid_source(cr.get(), c);
      }
      cairo_fill(cr.get());
    }
  }
  cairo_surface_flush(s.get());
  const unsigned char* data = cairo_image_surface_get_data(s.get());
  return {data, data + cairo_image_surface_get_stride(s.get()) * kSide};
}

TEST(SolidSource, DrawsTheBytesOfCairosOwnSolidSource) {
  const common::Color colours[] = {
      {0, 0, 0, 1},
      {1, 1, 1, 1},
      {1, 0, 0, 0.5f},
      {0.2f, 0.4f, 0.6f, 1},
      {0.5f, 0.5f, 0.5f, 0},
      {0.999f, 0.001f, 0.5f, 0.75f},
      {1.0f / 3, 2.0f / 3, 0.1f, 0.01f},
      {-0.0f, 0, 0, 1},
  };
  // Twice over: the second round draws with the patterns the first made.
  for (int round = 0; round < 2; ++round) {
    for (const common::Color& c : colours) {
      EXPECT_EQ(draw(c, Source::Kept), draw(c, Source::Cairo))
          << round << ": " << c.r << " " << c.g << " " << c.b << " " << c.a;
    }
  }
}

// A distinct colour for each i (below a million).
common::Color nth_colour(std::size_t i) {
  return common::Color{static_cast<float>(i % 1000) / 1000, static_cast<float>(i / 1000) / 1000, 0.5f, 1};
}

// Sets the i-th colour as cr's source and expects the source to be it.
void set_and_check(cairo_t* cr, std::size_t i) {
  const common::Color want = nth_colour(i);
  set_solid_source(cr, want);
  double r = -1, g = -1, b = -1, a = -1;
  ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(r, want.r) << i;
  EXPECT_EQ(g, want.g) << i;
  EXPECT_EQ(b, want.b) << i;
  EXPECT_EQ(a, want.a) << i;
}

// Counted on a thread of its own, which starts with no patterns.
TEST(SolidSource, OnePatternPerColourPerThreadWithinTheBound) {
  std::thread([] {
    const CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    const CairoContext cr(cairo_create(s.get()));
    EXPECT_EQ(thread_solid_patterns(), 0u);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < 10; ++i) set_solid_source(cr.get(), nth_colour(i));
    }
    EXPECT_EQ(thread_solid_patterns(), 10u);

    // More colours in turn than the table holds, over and over: it fills
    // and stays full, serving those it holds.
    const std::size_t cycle = kMaxSolidPatterns + kMaxSolidPatterns / 4;
    for (std::size_t i = 0; i < cycle; ++i) set_solid_source(cr.get(), nth_colour(i));
    const std::size_t full = thread_solid_patterns();
    EXPECT_LE(full, kMaxSolidPatterns);
    EXPECT_GE(full, kMaxSolidPatterns * 7 / 8);
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < cycle; ++i) {
        set_solid_source(cr.get(), nth_colour(i));
        ASSERT_GE(thread_solid_patterns(), full) << round << " " << i;
      }
    }

    // Then only colours never seen: the full table serves none of them,
    // empties, and takes the new ones in.
    bool emptied = false;
    for (std::size_t i = cycle; i < cycle + 2 * kMaxSolidPatterns; ++i) {
      set_solid_source(cr.get(), nth_colour(i));
      emptied = emptied || thread_solid_patterns() < full;
    }
    EXPECT_TRUE(emptied);
    EXPECT_GT(thread_solid_patterns(), 0u);
    EXPECT_LE(thread_solid_patterns(), kMaxSolidPatterns);
    EXPECT_EQ(cairo_status(cr.get()), CAIRO_STATUS_SUCCESS);
  }).join();
}

// Frames that ask for their colours in the order of the frame before, in
// another order, or for others in between: every source set is the colour
// asked for, and each colour has one pattern.
TEST(SolidSource, EveryOrderOfColoursGetsItsOwnColour) {
  std::thread([] {
    const CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    const CairoContext cr(cairo_create(s.get()));
    auto check = [&](std::size_t i) { set_and_check(cr.get(), i); };
    constexpr std::size_t kColours = 300;
    for (int frame = 0; frame < 6; ++frame) {
      renderer_raster::restart_solid_source_order();
      for (std::size_t k = 0; k < kColours; ++k) {
        const std::size_t i = frame % 3 == 1 ? kColours - 1 - k : frame % 3 == 2 ? (k * 7) % kColours : k;
        check(i);
        if (frame == 4 && k % 10 == 0) check((k + 1) % kColours);  // one more in between
      }
    }
    EXPECT_EQ(thread_solid_patterns(), kColours);
  }).join();
}

// A frame that skips some of the last frame's colours (shapes that left
// the canvas or faded out) and asks for new ones in between finds every
// other colour in the last frame's order, not only those before the first
// change; each source set is still the colour asked for.
TEST(SolidSource, ColoursSkippedOrAddedLeaveTheRestInStep) {
  std::thread([] {
    const CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    const CairoContext cr(cairo_create(s.get()));
    auto set = [&](std::size_t i) { set_and_check(cr.get(), i); };
    constexpr std::size_t kColours = 400;
    renderer_raster::restart_solid_source_order();
    for (std::size_t i = 0; i < kColours; ++i) set(i);
    // The next frame drops every seventh colour and runs of five, and adds
    // a new colour after every eleventh.
    renderer_raster::restart_solid_source_order();
    const std::size_t before = renderer_raster::thread_solid_order_hits();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < kColours; ++i) {
      if (i % 7 == 3 || (i >= 200 && i < 205)) continue;
      set(i);
      ++kept;
      if (i % 11 == 0) set(100000 + i);
    }
    EXPECT_EQ(renderer_raster::thread_solid_order_hits() - before, kept);
  }).join();
}

// A pattern set on a context stays the context's when the thread's table
// lets it go.
TEST(SolidSource, AContextKeepsItsSourceWhenTheThreadDropsThePattern) {
  std::thread([] {
    const CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2));
    const CairoContext cr(cairo_create(s.get()));
    set_solid_source(cr.get(), {0, 1, 0, 1});
    const CairoContext other(cairo_create(s.get()));
    // New colours only, until the table lets go of what it held.
    std::size_t most = 0;
    bool emptied = false;
    for (std::size_t i = 1; i < 4 * kMaxSolidPatterns && !emptied; ++i) {
      set_solid_source(other.get(), nth_colour(i));
      most = std::max(most, thread_solid_patterns());
      emptied = thread_solid_patterns() < most;
    }
    ASSERT_TRUE(emptied);
    ASSERT_GE(most, kMaxSolidPatterns * 7 / 8);
    cairo_paint(cr.get());
    cairo_surface_flush(s.get());
    std::uint32_t px = 0;
    std::memcpy(&px, cairo_image_surface_get_data(s.get()), 4);
    EXPECT_EQ(px, 0xff00ff00u);
  }).join();
}

// Strokes set their colours from the thread's patterns as fills do, not
// through cairo's process-wide pool: a frame of shapes that are only
// stroked (with widths and hairlines, in colours of their own) keeps one
// pattern per stroke colour, and drawing it again makes no more.
TEST(SolidSource, StrokesTakeTheThreadsPatterns) {
  using namespace raster_test;
  std::thread([] {
    constexpr std::size_t kShapes = 90;
    std::vector<renderer_core::RenderNode> nodes;
    for (std::size_t i = 0; i < kShapes; ++i) {
      ShapeStyle style = fill({0, 0, 0, 0});
      style.stroke_color = nth_colour(i + 1);
      style.stroke_width = i % 3 == 0 ? 0.0 : 1.0 + static_cast<double>(i % 5) * 0.4;
      const double x = static_cast<double>(i % 10) * 11.3, y = static_cast<double>(i / 10) * 8.7;
      nodes.push_back(i % 2 ? rect(x, y, 9, 6, style) : ellipse(x, y, 8, 7, style));
    }
    const auto frame = scene(120, 80, kWhite, nodes);
    ASSERT_EQ(thread_solid_patterns(), 0u);
    ASSERT_TRUE(renderer_raster::render_scene(qm_test::render_context(), frame, 1.0f).ok());
    EXPECT_EQ(thread_solid_patterns(), kShapes);
    ASSERT_TRUE(renderer_raster::render_scene(qm_test::render_context(), frame, 1.0f).ok());
    EXPECT_EQ(thread_solid_patterns(), kShapes);
  }).join();
}

// Many small shapes of many colours on eight threads at once: every frame
// the bytes of the same frame drawn alone.
TEST(SolidSource, FramesOnManyThreadsMatchOneThread) {
  using namespace raster_test;
  std::vector<renderer_core::RenderNode> nodes;
  for (int i = 0; i < 600; ++i) {
    const Color c{static_cast<float>(i % 7) / 6, static_cast<float>(i % 11) / 10,
                  static_cast<float>(i % 13) / 12, i % 3 ? 1.0f : 0.6f};
    ShapeStyle style = fill(c);
    if (i % 4 == 0) {
      style.stroke_color = {c.b, c.r, c.g, 1};
      style.stroke_width = 1.5;
    }
    nodes.push_back(i % 2 ? rect(i % 37 * 3.1, i % 23 * 2.7, 9, 7, style)
                          : ellipse(i % 29 * 3.7, i % 19 * 3.3, 8, 6, style));
  }
  const auto frame = scene(120, 80, kWhite, nodes);
  auto alone = renderer_raster::render_scene(qm_test::render_context(), frame, 1.5f);
  ASSERT_TRUE(alone.ok());
  const std::vector<std::uint32_t> want(alone->words().begin(), alone->words().end());

  constexpr int kThreads = 8;
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        auto p = renderer_raster::render_scene(qm_test::render_context(), frame, 1.5f);
        if (!p.ok()) return;
        got[t].assign(p->words().begin(), p->words().end());
        if (got[t] != want) return;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[t] == want) << "thread " << t;
}

}  // namespace
