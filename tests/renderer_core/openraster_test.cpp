/*
 * Tests load_openraster, which reads an OpenRaster zip whose stack.xml lists layers, decodes each
 * layer's PNG and returns the canvas size, the layer names and the layers that decoded, bottom
 * first. ora() builds an archive with a chosen compression method and can damage the mid entry.
 * The tests cover layer order and offsets, damaged and shared entries, canvas size parsing, broken
 * archives, and loading through the image cache by extension.
 */
#include "renderer_core/image/openraster.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/image_fixtures.hpp"
#include "support/render_context.hpp"
#include "support/zip_writer.hpp"

namespace {

using namespace renderer_core;
using test_support::bytes_of;
using test_support::make_zip;
using test_support::ZipEntrySpec;
using test_support::ZipMethod;

// Only layers that are direct children of the outer stack count, so the nested stack and the other
// element are skipped. top names an entry the archive lacks, mid is hidden with opacity zero,
// y="12.5" is not an integer and x="+7" carries a sign.
const char* kStack = R"(<?xml version="1.0" encoding="UTF-8"?>
<image w="640" h="480">
  <stack>
    <layer name="top" src="data/top.png" x="1" y="1"/>
    <stack><layer name="deep" src="data/mid.png"/></stack>
    <layer name="mid" src="data/mid.png" x="-20" y="12.5" visibility="hidden" opacity="0"/>
    <layer name="bottom" src="data/bottom.png" x="+7"/>
    <other name="x"/>
  </stack>
</image>)";

// The mimetype entry is always stored uncompressed; corrupt_mid damages only mid's PNG.
std::vector<std::uint8_t> ora(ZipMethod method, const std::string& stack = kStack, bool corrupt_mid = false) {
  return make_zip({
      {"mimetype", bytes_of("image/openraster"), ZipMethod::Stored},
      {"stack.xml", bytes_of(stack), method},
      {"data/mid.png", test_support::solid_png(4, 2, {200, 100, 50, 128}), method, corrupt_mid},
      {"data/bottom.png", test_support::solid_png(2, 2, {0, 0, 255, 255}), method},
  });
}

TEST(OpenRaster, LayersBottomFirstWithNamesOfAllLayers) {
  for (ZipMethod method : {ZipMethod::Deflate, ZipMethod::Zstd, ZipMethod::Stored}) {
    auto e = load_openraster(ora(method));
    ASSERT_TRUE(e) << int(method);
    EXPECT_EQ(e->width, 640);
    EXPECT_EQ(e->height, 480);
    ASSERT_TRUE(e->layer_labels);
    // The names cover every listed layer, including top whose picture is missing, ordered bottom
    // first.
    EXPECT_EQ(*e->layer_labels,
              (LayerNames{common::SharedStr("bottom"), common::SharedStr("mid"), common::SharedStr("top")}));
    const auto& layers = std::get<image_content::OpenRaster>(e->content).layers;
    ASSERT_EQ(layers.size(), 2u);  // top's image is missing from the archive
    EXPECT_EQ(layers[0].name, "bottom");
    EXPECT_EQ(layers[0].x, 7);
    EXPECT_EQ(layers[0].y, 0);
    EXPECT_EQ(layers[0].pixmap.rgba(1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(layers[1].name, "mid");
    EXPECT_EQ(layers[1].x, -20);
    EXPECT_EQ(layers[1].y, 0);  // 12.5 is no integer
    EXPECT_EQ(layers[1].pixmap.width, 4u);
    // mid is kept despite visibility="hidden" and opacity 0, and it is premultiplied like any PNG.
    EXPECT_EQ(layers[1].pixmap.rgba(3, 1), (std::array<std::uint8_t, 4>{100, 50, 25, 128}));
  }
}

TEST(OpenRaster, DamagedLayerIsDroppedButKeepsItsName) {
  auto e = load_openraster(ora(ZipMethod::Zstd, kStack, true));
  ASSERT_TRUE(e);
  // The name list keeps all three names though the damaged layer decoded to nothing.
  EXPECT_EQ(e->layer_labels->size(), 3u);
  const auto& layers = std::get<image_content::OpenRaster>(e->content).layers;
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].name, "bottom");
}

// Layers that name one entry share its inflation and decode, and each still
// gets its own name and offset; one that names a damaged entry is dropped
// each time it is named.
TEST(OpenRaster, LayersThatNameOneEntryEachGetIt) {
  std::string stack = R"(<image w="8" h="8"><stack>)";
  for (int i = 0; i < 8; ++i) {
    stack += R"(<layer name="l)" + std::to_string(i) + R"(" src="data/one.png" x=")" + std::to_string(i) +
             R"("/>)";
  }
  stack +=
      R"(<layer name="bad1" src="data/bad.png"/><layer name="bad2" src="data/bad.png"/></stack></image>)";
  auto e = load_openraster(make_zip({
      {"stack.xml", bytes_of(stack), ZipMethod::Deflate},
      {"data/one.png", test_support::solid_png(3, 2, {0, 255, 0, 255}), ZipMethod::Deflate},
      {"data/bad.png", test_support::solid_png(3, 2, {0, 0, 0, 255}), ZipMethod::Deflate, true},
  }));
  ASSERT_TRUE(e);
  // Ten names: the eight good layers and both bad ones, though neither bad layer yields a picture.
  EXPECT_EQ(e->layer_labels->size(), 10u);
  const auto& layers = std::get<image_content::OpenRaster>(e->content).layers;
  ASSERT_EQ(layers.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Layers l0 to l7 come back reversed, so index i holds l(7 - i) with x = 7 - i.
    EXPECT_EQ(layers[i].name, "l" + std::to_string(7 - i));  // bottom first
    EXPECT_EQ(layers[i].x, 7 - i);
    EXPECT_EQ(layers[i].pixmap.width, 3u);
    EXPECT_EQ(layers[i].pixmap.rgba(2, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  }
}

// Width is read as a float. Exponent, sign, inf and NaN forms load, and values beyond the float
// range become 0 or infinity. A missing, empty, space-led, hex or wordy value fails the whole
// load.
TEST(OpenRaster, CanvasSizeForms) {
  const struct {
    const char* root;
    bool loads;
    float w;
  } cases[] = {
      {R"(<image w="1e3" h="2">)", true, 1000},
      {R"(<image w="+2.5" h="2">)", true, 2.5f},
      {R"(<image w="-inf" h="2">)", true, -INFINITY},
      {R"(<image w="NaN" h="2">)", true, NAN},
      {R"(<image w="1e99" h="2">)", true, INFINITY},
      {R"(<image h="2">)", false, 0},
      {R"(<image w="ten" h="2">)", false, 0},
      {R"(<image w=" 1" h="2">)", false, 0},
      {R"(<image w="0x10" h="2">)", false, 0},
      {R"(<image w="1" h="">)", false, 0},
      // Beyond the float range by their digits rather than their exponent.
      {R"(<image w="0.000000000000000000000000000000000000000000000000001" h="2">)", true, 0},
      {R"(<image w="1000000000000000000000000000000000000000000000000000e-5" h="2">)", true, INFINITY},
  };
  for (const auto& c : cases) {
    auto e = load_openraster(make_zip({{"stack.xml", bytes_of(std::string(c.root) + "<stack/></image>")}}));
    EXPECT_EQ(bool(e), c.loads) << c.root;
    if (!e || !c.loads) continue;
    // NaN never equals itself, so it is checked with isnan.
    if (std::isnan(c.w))
      EXPECT_TRUE(std::isnan(e->width)) << c.root;
    else
      EXPECT_EQ(e->width, c.w) << c.root;
    EXPECT_TRUE(std::get<image_content::OpenRaster>(e->content).layers.empty());
  }
}

// Each case breaks one step: the zip itself, the stack.xml entry, its stack element, its
// decompression, its text encoding, its XML, or its recorded size.
TEST(OpenRaster, BrokenArchivesGiveNoImage) {
  std::vector<std::uint8_t> latin1 =
      bytes_of("<image w='1' h='1'><stack><layer name='caf\xe9'/></stack></image>");
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"no zip", bytes_of("stack.xml")},
      {"no stack.xml", make_zip({{"other.xml", bytes_of(kStack)}})},
      {"no stack element", make_zip({{"stack.xml", bytes_of("<image w='1' h='1'><layer/></image>")}})},
      {"stack.xml damaged", make_zip({{"stack.xml", bytes_of(kStack), ZipMethod::Zstd, true}})},
      {"stack.xml not UTF-8", make_zip({{"stack.xml", latin1}})},
      {"stack.xml not XML", make_zip({{"stack.xml", bytes_of("<image w='1'")}})},
      {"stack.xml larger than it says",
       make_zip({{"stack.xml", bytes_of(kStack), ZipMethod::Zstd, false, 10}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(load_openraster(c.bytes)) << c.what;
}

TEST(OpenRaster, LoadsThroughTheCacheByExtension) {
  test_support::TempDir dir;
  const std::string path = dir.write("picture.ORA", ora(ZipMethod::Zstd));
  ImageRef e = qm_test::load_image(path);
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::holds_alternative<image_content::OpenRaster>(e->content));
  EXPECT_EQ(qm_test::image_layer_names(path)->size(), 3u);
  EXPECT_FALSE(qm_test::image_cache().load_svg_layer(path, "mid"));  // layers of OpenRaster have no variants
  // Cleared so that later tests start with an empty cache.
  qm_test::image_cache().clear();
}

}  // namespace
