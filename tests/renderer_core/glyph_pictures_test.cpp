// Colour glyph pictures: layouts hold their PNGs, and the pixels are decoded
// when drawn into one cache that keeps the most recently drawn within its
// budget.

#include "renderer_core/text/glyph_pictures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/image_fixtures.hpp"
#include "support/render_context.hpp"
#include "test_font.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace renderer_core;

// A PNG held as a font's bytes are: a blob that the PNG keeps.
GlyphPngRef png_of(const std::vector<std::uint8_t>& bytes) {
  auto* copy = new std::vector<std::uint8_t>(bytes);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(copy->data()),
                                   static_cast<unsigned>(copy->size()), HB_MEMORY_MODE_READONLY, copy,
                                   [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  return std::make_shared<const GlyphPng>(blob);
}

std::vector<std::uint8_t> picture(std::uint8_t shade, std::uint32_t side = 64) {
  return test_support::solid_png(side, side, {shade, 0, 0, 255});
}

// A 64 × 64 picture as the budget counts it: its pixels and a little more.
constexpr std::size_t kPicture = 64 * 64 * 4;

TEST(GlyphPictures, TheMostRecentlyDrawnStayWithinTheBudget) {
  GlyphPictureCache cache(3 * kPicture + 3 * 256);
  std::vector<GlyphPngRef> pngs;
  for (int i = 0; i < 6; ++i) pngs.push_back(png_of(picture(static_cast<std::uint8_t>(10 * i))));

  for (const auto& png : pngs) {
    const GlyphPixelsRef pixels = cache.pixels(png);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 64u);
    EXPECT_LE(cache.bytes(), 3 * kPicture + 3 * 256);
  }
  EXPECT_EQ(cache.decodes(), 6u);
  EXPECT_EQ(cache.size(), 3u);
  // The last three are kept (a use makes one the most recent)...
  EXPECT_EQ(cache.pixels(pngs[3])->rgba(5, 5)[0], 30);
  EXPECT_EQ(cache.pixels(pngs[5])->rgba(5, 5)[0], 50);
  EXPECT_EQ(cache.decodes(), 6u);
  // ...the first is decoded again, alike, and the least recently used (4)
  // makes room for it.
  const GlyphPixelsRef again = cache.pixels(pngs[0]);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rgba(5, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(cache.decodes(), 7u);
  cache.pixels(pngs[3]);
  cache.pixels(pngs[5]);
  EXPECT_EQ(cache.decodes(), 7u);
  cache.pixels(pngs[4]);
  EXPECT_EQ(cache.decodes(), 8u);
}

TEST(GlyphPictures, OnePictureIsDecodedOnceForEveryViewOfItsBytes) {
  GlyphPictureCache cache;
  const GlyphPngRef png = png_of(picture(200));
  // Another view of the same bytes, as another thread's or size's shape has.
  hb_blob_t* parent = nullptr;
  {
    const auto bytes = png->bytes();
    parent = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                            HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  }
  const GlyphPngRef view = std::make_shared<const GlyphPng>(hb_blob_create_sub_blob(parent, 0, 1 << 30));
  hb_blob_destroy(parent);
  EXPECT_EQ(cache.pixels(png), cache.pixels(view));
  EXPECT_EQ(cache.decodes(), 1u);
}

TEST(GlyphPictures, APictureThatDoesNotDecodeIsRememberedAsNone) {
  GlyphPictureCache cache;
  const GlyphPngRef broken = png_of({0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_FALSE(cache.pixels(broken));
  EXPECT_FALSE(cache.pixels(broken));
  EXPECT_EQ(cache.decodes(), 1u);
  EXPECT_FALSE(cache.pixels(nullptr));
  // Larger than a glyph's picture may be: refused.
  EXPECT_FALSE(cache.pixels(png_of(test_support::solid_png(1025, 1024, {0, 0, 0, 255}))));
}

TEST(GlyphPictures, HoldersKeepThePixelsTheCacheLetGo) {
  GlyphPictureCache cache(kPicture);
  const GlyphPngRef first = png_of(picture(1)), second = png_of(picture(2));
  const GlyphPixelsRef held = cache.pixels(first);
  ASSERT_TRUE(cache.pixels(second));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(held->rgba(0, 0)[0], 1);
}

// A layout of many different large pictures holds their PNGs only: laying
// it out decodes nothing, and what it holds is a small part of one picture.
TEST(GlyphPictures, LayoutsHoldThePngsNotThePixels) {
  static qm_test::TempDir dir;
  const auto [font, text] = test_font::pictures_font(
      "QM Many Pictures", 40, 0xE000, 512, [](int i) { return picture(static_cast<std::uint8_t>(i), 512); });
  test_font::write_file(dir / "many.ttf", font);
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});

  const std::uint64_t decodes = qm_test::render_context().glyph_pictures().decodes();
  const RenderTextSpan s = text_test::span({.text = text, .family = "QM Many Pictures", .size = 20});
  const RenderTextSpan* refs[] = {&s};
  GlyphLayoutRef layout;
  {
    auto tr = thread_resources(qm_test::fonts());
    layout = layout_spans(qm_test::render_context(), *tr, refs);
  }
  ASSERT_EQ(layout->glyphs.size(), 40u);
  for (const GlyphOutline& g : layout->glyphs) ASSERT_TRUE(g.shape && g.shape->picture.png);
  EXPECT_EQ(qm_test::render_context().glyph_pictures().decodes(), decodes);
  EXPECT_LT(layout->bytes(), std::size_t{512} * 512 * 4 / 10);
  // Each picture is its own.
  const auto first = qm_test::render_context().glyph_pictures().pixels(layout->glyphs[1].shape->picture.png);
  const auto last = qm_test::render_context().glyph_pictures().pixels(layout->glyphs[39].shape->picture.png);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->rgba(9, 9)[0], 1);
  EXPECT_EQ(last->rgba(9, 9)[0], 39);
}

}  // namespace
