// PNG encoding: files decode (with libspng) to the pixmap's pixels with
// straight alpha, whatever the compression level, filter and strategy.

#include "renderer_raster/png_encode.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <random>

#include "renderer_raster/render.hpp"
#include "support/png_decode.hpp"

namespace {

using renderer_raster::Pixmap;
using renderer_raster::PngFilter;
using renderer_raster::PngOptions;
using renderer_raster::PngStrategy;

// The straight RGBA bytes of one premultiplied ARGB word, computed the slow,
// obvious way: c * 255 / a rounded half up, at most 255; alpha 0 gives 0.
std::vector<std::uint8_t> reference_straight(std::uint32_t word) {
  const unsigned a = word >> 24;
  const unsigned c[3] = {word >> 16 & 255, word >> 8 & 255, word & 255};
  std::vector<std::uint8_t> out(4, 0);
  if (a == 0) return out;
  for (int i = 0; i < 3; ++i) {
    const double v = static_cast<double>(c[i]) * 255.0 / a;
    const unsigned r = static_cast<unsigned>(v + 0.5);
    out[i] = static_cast<std::uint8_t>(r > 255 ? 255 : r);
  }
  out[3] = static_cast<std::uint8_t>(a);
  return out;
}

// 37 x 23 (rows that do not fill the 16-pixel blocks), mostly opaque like a
// rendered frame, with translucent and empty runs, random words (including
// colour above alpha) and chosen rounding cases.
Pixmap test_pixmap() {
  auto made = Pixmap::create(37, 23);
  EXPECT_TRUE(made.ok());
  Pixmap p = std::move(made).value();
  std::mt19937 rng(7);
  auto words = p.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::size_t row = i / 37;
    std::uint32_t w = rng();
    if (row < 10)
      w |= 0xFF000000u;  // opaque rows
    else if (row < 12)
      w &= 0x00FFFFFFu;  // transparent rows
    words[i] = w;
  }
  words[0] = 0x80402000u;  // alpha 128: 64 * 255 / 128 = 127.5 rounds up to 128
  words[1] = 0x0AC80000u;  // colour above alpha clamps to 255
  words[2] = 0x00FFFFFFu;  // alpha 0 with colour: written as 0, 0, 0, 0
  words[3] = 0x01010101u;
  p.mark_dirty();
  return p;
}

TEST(PngEncode, EverySettingDecodesToTheStraightPixels) {
  const Pixmap p = test_pixmap();
  const std::vector<PngOptions> settings = {
      {},
      {0, PngFilter::None, PngStrategy::Default},
      {1, PngFilter::None, PngStrategy::Default},
      {3, PngFilter::Sub, PngStrategy::Rle},
      {6, PngFilter::Up, PngStrategy::Filtered},
      {9, PngFilter::Adaptive, PngStrategy::Default},
  };
  for (const PngOptions& o : settings) {
    SCOPED_TRACE(testing::Message() << "level " << o.compression_level << " filter " << int(o.filter));
    auto png = renderer_raster::encode_png(p, o);
    ASSERT_TRUE(png.ok()) << png.error().message;
    auto decoded = qm_test::decode_png(png->data(), png->size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 23u);
    EXPECT_EQ(decoded->bit_depth, 8);
    EXPECT_EQ(decoded->color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    const auto words = p.words();
    int mismatches = 0;
    for (std::uint32_t y = 0; y < 23; ++y) {
      for (std::uint32_t x = 0; x < 37; ++x) {
        if (decoded->pixel(x, y) != reference_straight(words[y * 37 + x])) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(decoded->pixel(0, 0), (std::vector<std::uint8_t>{128, 64, 0, 128}));
    EXPECT_EQ(decoded->pixel(1, 0), (std::vector<std::uint8_t>{255, 0, 0, 10}));
    EXPECT_EQ(decoded->pixel(2, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
}

TEST(PngEncode, StraightBytesEncodeAsGiven) {
  std::vector<std::uint8_t> rgba(5 * 3 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  auto png = renderer_raster::encode_png_rgba(rgba, 5, 3);
  ASSERT_TRUE(png.ok());
  auto decoded = qm_test::decode_png(png->data(), png->size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->rgba, rgba);

  EXPECT_FALSE(renderer_raster::encode_png_rgba(std::span(rgba).first(10), 5, 3).ok());
}

TEST(PngEncode, RenderedFrameRoundTrips) {
  renderer_core::RenderScene scene{64, 36, common::Color{0.2f, 0.4f, 0.6f, 0.5f}, {}};
  auto pixmap = renderer_raster::render_scene(scene, 1.0f);
  ASSERT_TRUE(pixmap.ok());
  auto png = renderer_raster::encode_png(*pixmap);
  ASSERT_TRUE(png.ok());
  auto decoded = qm_test::decode_png(png->data(), png->size());
  ASSERT_TRUE(decoded.has_value());
  const auto px = decoded->pixel(10, 10);
  const std::uint8_t want[4] = {51, 102, 153, 128};
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(px[c], want[c], 1) << "channel " << c;
}

}  // namespace
