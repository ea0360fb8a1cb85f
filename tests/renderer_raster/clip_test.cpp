// Clipped groups: the visible results, and the bounded offscreen checked
// against the plain form (a full-frame offscreen drawn through a full-frame
// coverage mask).
#include <cairo.h>
#include <gtest/gtest.h>

#include "renderer_core/scene/transform.hpp"
#include "renderer_raster/render.hpp"
#include "support/raster_scene.hpp"
#include "support/render_context.hpp"

namespace {

using namespace raster_test;
using renderer_raster::render_scene;

node::Group clipped(double cx, double cy, double cw, double ch) {
  auto g = group(0, 0, 20, 10, {rect(-5, -5, 30, 20, fill(kRed))});
  g.clip_x = cx, g.clip_y = cy, g.clip_w = cw, g.clip_h = ch;
  return g;
}

TEST(Clip, VisibleParts) {
  const struct {
    double cx, cy, cw, ch;
    bool left, right, below;  // pixels (5, 5), (15, 5), (5, 12)
  } cases[] = {
      {0, 0, 0.5, 1, true, false, false},  {0.5, 0, 0.5, 1, false, true, false},
      {0, 0, 1, 1, true, true, true},  // no clip: the children overflow the box
      {0, 0, 0, 1, false, false, false},   {0, 0, -0.5, 1, false, false, false},
      {0, 0, NAN, 1, true, true, true},   // NaN fails the "< 1" test: no clip
      {-0.5, 0, 2, 1, true, true, true},  // no fraction crosses its threshold: no clip
      {0, 0, 1, 0.999, true, true, false},
  };
  for (const auto& c : cases) {
    auto p = render_scene(qm_test::render_context(),
                          scene(20, 15, kBlack, {as_node(clipped(c.cx, c.cy, c.cw, c.ch))}), 1);
    ASSERT_TRUE(p.ok());
    SCOPED_TRACE(testing::Message() << c.cx << " " << c.cy << " " << c.cw << " " << c.ch);
    EXPECT_TRUE(px_near(*p, 5, 5, c.left ? kRedPx : kBlackPx));
    EXPECT_TRUE(px_near(*p, 15, 5, c.right ? kRedPx : kBlackPx));
    EXPECT_TRUE(px_near(*p, 5, 12, c.below ? kRedPx : kBlackPx));
  }
}

// The clipped group drawn the plain way: its children unclipped into a
// transparent full-frame pixmap, then onto the background through a
// full-frame A8 mask of the mapped clip rectangle.
Pixmap reference(const RenderScene& s, float scale, const node::Group& g) {
  RenderScene bg = s;
  bg.children.clear();
  Pixmap out = std::move(render_scene(qm_test::render_context(), bg, scale).value());
  node::Group open = g;
  open.clip_x = open.clip_y = 0;
  open.clip_w = open.clip_h = 1;
  RenderScene layer{s.width, s.height, kNone, {as_node(open)}};
  Pixmap off = std::move(render_scene(qm_test::render_context(), layer, scale).value());

  Transform l = group_transform(g, Transform::scale(scale, scale));
  float left = static_cast<float>(g.clip_x * g.width), top = static_cast<float>(g.clip_y * g.height);
  float right = left + static_cast<float>(g.clip_w * g.width);
  float bottom = top + static_cast<float>(g.clip_h * g.height);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(out.width()),
                                                     static_cast<int>(out.height()));
  cairo_t* mc = cairo_create(mask);
  Point pts[4] = {l.map({left, top}), l.map({right, top}), l.map({right, bottom}), l.map({left, bottom})};
  cairo_move_to(mc, pts[0].x, pts[0].y);
  for (int i = 1; i < 4; ++i) cairo_line_to(mc, pts[i].x, pts[i].y);
  cairo_close_path(mc);
  cairo_fill(mc);
  cairo_destroy(mc);

  cairo_t* cr = cairo_create(out.cairo_surface());
  cairo_set_source_surface(cr, off.cairo_surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_mask_surface(cr, mask, 0, 0);
  cairo_destroy(cr);
  cairo_surface_destroy(mask);
  cairo_surface_flush(out.cairo_surface());
  return out;
}

int max_channel_difference(const Pixmap& a, const Pixmap& b) {
  int worst = 0;
  auto wa = a.words(), wb = b.words();
  for (std::size_t i = 0; i < wa.size(); ++i) {
    Rgba8 pa = renderer_raster::word_to_rgba(wa[i]), pb = renderer_raster::word_to_rgba(wb[i]);
    for (int c = 0; c < 4; ++c) {
      int d = std::abs(int{pa[c]} - int{pb[c]});
      worst = std::max(worst, d);
    }
  }
  return worst;
}

// The offscreen of a clipped group covers only the clip's device bounds. Fills
// come out as with a full-frame offscreen; cairo's stroker is not exactly
// invariant under integer translation (a few levels at a few pixels, as with
// plain cairo drawing a stroke at two offsets), so strokes get a wider margin.
TEST(Clip, BoundedOffscreenMatchesFullFrame) {
  std::vector<PathCmd> curve{path_cmd::Move{0, 0, 0}, path_cmd::Cubic{0, 90, 60, 80, 0, 0, 60},
                             path_cmd::Line{0, 10, 50}, path_cmd::Close{0}};
  auto inner =
      group(10, 5, 40, 30, {ellipse(0, 0, 40, 30, fill({0, 1, 0, 0.7f})), rect(5, 5, 30, 5, fill(kBlue))});
  inner.clip_x = 0.1, inner.clip_y = 0.2, inner.clip_w = 0.5, inner.clip_h = 0.7;
  inner.rotation = -20;
  inner.pivot_x = inner.pivot_y = 0.5;

  const struct {
    double x, y, rotation;
    float scale;
  } cases[] = {{10, 10, 0, 1}, {13.3, 7.7, 33, 1}, {-30, -20, 15, 1}, {60, 40, -50, 1.5f}, {0, 0, 90, 0.5f}};
  for (const auto& c : cases)
    for (bool strokes : {false, true}) {
      auto g = group(c.x, c.y, 80, 60,
                     {path(curve, ShapeStyle{kRed, {1, 1, 0, strokes ? 1.0f : 0.0f}, 3, 0.8}),
                      rect(20, 20, 30, 30, fill(kBlue, 0.5)), as_node(inner)});
      g.rotation = c.rotation;
      g.pivot_x = 0.3, g.pivot_y = 0.6;
      g.alpha = 0.9;
      g.clip_x = 0.05, g.clip_y = 0.1, g.clip_w = 0.6, g.clip_h = 0.75;
      RenderScene s{100, 80, {0.2f, 0.2f, 0.3f, 1}, {rect(0, 0, 100, 10, fill(kWhite)), as_node(g)}};
      auto got = render_scene(qm_test::render_context(), s, c.scale);
      ASSERT_TRUE(got.ok());
      // The reference has no sibling: compare against a scene of the group only.
      RenderScene only = s;
      only.children.erase(only.children.begin());
      auto got_only = render_scene(qm_test::render_context(), only, c.scale);
      Pixmap want = reference(only, c.scale, g);
      SCOPED_TRACE(testing::Message() << "at (" << c.x << ", " << c.y << ") turned " << c.rotation);
      EXPECT_LE(max_channel_difference(*got_only, want), strokes ? 8 : 1);
      EXPECT_TRUE(px_near(*got, 50, 2, {255, 255, 255, 255}));  // the sibling is untouched
    }
}

}  // namespace
