// Colour emoji of a colour font in the text of an SVG drawing show in
// colour on a frame, each of them, at any opacity and render scale, beside
// the drawing's plain text, which stays as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "renderer_core/font_dir_fixture.hpp"
#include "renderer_raster/render.hpp"
#include "support/emoji_font.hpp"
#include "support/image_nodes.hpp"
#include "support/raster_scene.hpp"
#include "support/render_context.hpp"

namespace {

using namespace raster_test;
using renderer_raster::render_scene;
using test_support::as_image;
using test_support::image;

// A 250 × 60 drawing: "QM" in the box font (x 10 to 58), then three emoji
// from x 58, at size 40 on the baseline y = 48, in one layer "text", with a
// black bar in a layer "bar" at the bottom.
std::string drawing() {
  return std::string(
             "<svg xmlns='http://www.w3.org/2000/svg' "
             "xmlns:inkscape='http://www.inkscape.org/namespaces/inkscape' width='250' height='60'>"
             "<g inkscape:label='text'><text x='10' y='48' font-size='40' font-family='QM Test Box, ") +
         qm_test::kEmojiFamily + "'>QM" + qm_test::kThreeEmoji +
         "</text></g><g inkscape:label='bar'><rect y='56' width='250' height='4'/></g></svg>";
}

// Of an opaque pixel (red, green, blue, alpha), of a drawing at `opacity`
// on white.
bool coloured(const Rgba8& p, double opacity) {
  return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 40 * opacity;
}
bool dark(const Rgba8& p) {
  return p[0] < 96 && p[1] < 96 && p[2] < 96;
}

class SvgColourGlyphs : public test_support::ImageCacheFixture {
 protected:
  void SetUp() override {
    ImageCacheFixture::SetUp();
    text_test::load_box_font();
    qm_test::load_emoji_font();
  }
};

TEST_F(SvgColourGlyphs, EmojiShowInColourOnAFrameEachOfThem) {
  const std::string svg = dir.write("emoji.svg", drawing());
  const struct {
    const char* what;
    double alpha, group_alpha, scale;
    bool text_layer_only;
  } cases[] = {
      {"opaque", 1, 1, 1, false},
      {"at half opacity", 0.5, 1, 1, false},
      {"in a group at half opacity", 1, 0.5, 1, false},
      {"at render scale 2", 1, 1, 2, false},
      {"one layer of the drawing", 1, 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RenderNode n = image(svg, 0, 0, 250, 60);
    as_image(n).alpha = c.alpha;
    if (c.text_layer_only) as_image(n).hidden_layers = {common::SharedStr("bar")};
    node::Group g = group(0, 0, 250, 60, {n});
    g.alpha = c.group_alpha;
    auto px =
        render_scene(qm_test::render_context(), scene(250, 60, kWhite, {as_node(std::move(g))}), c.scale);
    ASSERT_TRUE(px.ok()) << px.error().message;
    const auto at = [&](double x, double y) {
      return px->pixel(static_cast<std::uint32_t>(x * c.scale), static_cast<std::uint32_t>(y * c.scale));
    };
    // The emoji's columns, split in three: many coloured pixels in each.
    int first = -1, last = -1;
    for (int x = 58; x < 250; ++x) {
      for (int y = 0; y < 56; ++y) {
        if (at(x, y) != kWhitePx) {
          if (first < 0) first = x;
          last = x;
        }
      }
    }
    ASSERT_GT(first, 0);
    const double opacity = c.alpha * c.group_alpha;
    std::vector<int> colour(3, 0);
    int plain_colour = 0, plain_dark = 0;
    for (int y = 0; y < 56; ++y) {
      for (int x = 0; x < 250; ++x) {
        const Rgba8 p = at(x, y);
        if (x < 58) {
          plain_colour += coloured(p, opacity);
          plain_dark += dark(p);
        } else if (x >= first && x <= last && coloured(p, opacity)) {
          ++colour[std::min(2, 3 * (x - first) / (last - first + 1))];
        }
      }
    }
    for (int i = 0; i < 3; ++i) EXPECT_GT(colour[i], 100) << "emoji " << i;
    // The boxes of "QM" stay black (grey, faded), 20 × 28 each.
    EXPECT_EQ(plain_colour, 0);
    if (c.alpha == 1 && c.group_alpha == 1) {
      EXPECT_GT(plain_dark, 2 * 20 * 28 - 100);
    }
    EXPECT_EQ(at(100, 58) != kWhitePx, !c.text_layer_only);
  }
}

}  // namespace
