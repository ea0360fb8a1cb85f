// Image nodes drawn by the whole back end: placement by render scale, group
// opacity and clips, and the layer overrides of SVG and OpenRaster pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "renderer_raster/render.hpp"
#include "support/image_nodes.hpp"
#include "support/raster_scene.hpp"
#include "support/render_context.hpp"

namespace {

using namespace raster_test;
using renderer_raster::render_scene;

// Layers A (red, x 0-10), B (green, 10-20) and C (blue, 20-30), 30 × 10.
const char* kLayers =
    R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" width="30" height="10">
  <g inkscape:label="A"><rect x="0" width="10" height="10" fill="#f00"/></g>
  <g inkscape:label="B"><rect x="10" width="10" height="10" fill="#0f0"/></g>
  <g inkscape:label="C"><rect x="20" width="10" height="10" fill="#00f"/></g>
</svg>)";

using test_support::as_image;
using test_support::image;
using test_support::layer;

class ImageNodeTest : public test_support::ImageCacheFixture {};

TEST_F(ImageNodeTest, PictureFollowsRenderScaleAndGroupOpacity) {
  const std::string png = dir.write("red.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  node::Group g = group(10, 0, 40, 40, {image(png, 0, 10, 20, 10)});
  g.alpha = 0.5;
  auto px = render_scene(qm_test::render_context(), scene(60, 40, kWhite, {as_node(std::move(g))}), 2);
  ASSERT_TRUE(px.ok()) << px.error().message;
  ASSERT_EQ(px->width(), 120u);
  // The box spans (20, 20) to (60, 40) in pixels; red at half opacity on white.
  EXPECT_TRUE(px_near(*px, 40, 30, {255, 128, 128, 255}));
  EXPECT_TRUE(px_near(*px, 21, 21, {255, 128, 128, 255}));
  EXPECT_TRUE(px_near(*px, 18, 30, kWhitePx));
  EXPECT_TRUE(px_near(*px, 62, 30, kWhitePx));
  EXPECT_TRUE(px_near(*px, 40, 42, kWhitePx));
}

TEST_F(ImageNodeTest, ClippedGroupShowsOnlyItsPartOfTheImage) {
  const std::string svg = dir.write("layers.svg", std::string(kLayers));
  node::Group g = group(0, 0, 30, 10, {image(svg, 0, 0, 30, 10)});
  g.clip_w = 0.5;  // the left 15 units
  auto px = render_scene(qm_test::render_context(), scene(30, 10, kWhite, {as_node(std::move(g))}), 1);
  ASSERT_TRUE(px.ok());
  EXPECT_TRUE(px_near(*px, 5, 5, kRedPx));
  EXPECT_TRUE(px_near(*px, 12, 5, kGreenPx));
  EXPECT_TRUE(px_near(*px, 17, 5, kWhitePx));
  EXPECT_TRUE(px_near(*px, 25, 5, kWhitePx));
}

TEST_F(ImageNodeTest, SvgLayersHiddenOverriddenAndMovedAtScaleTwo) {
  const std::string svg = dir.write("layers.svg", std::string(kLayers));
  RenderNode n = image(svg, 0, 0, 30, 10);
  as_image(n).hidden_layers = {common::SharedStr("B")};
  as_image(n).layers = {layer("A", 10, 0, 1), layer("C", 0, 0, 0.5)};
  auto px = render_scene(qm_test::render_context(), scene(30, 10, kWhite, {n}), 2);
  ASSERT_TRUE(px.ok());
  EXPECT_TRUE(px_near(*px, 10, 10, kWhitePx));  // A's own place is empty
  EXPECT_TRUE(px_near(*px, 30, 10, kRedPx));    // A moved 10 units = 20 pixels, over hidden B's place
  EXPECT_TRUE(px_near(*px, 50, 10, {128, 128, 255, 255}));  // C at half opacity
}

TEST_F(ImageNodeTest, OpenRasterLayersAndOverrides) {
  using test_support::ZipMethod;
  const std::string ora = dir.write(
      "three.ora", test_support::ora_file(30, 10,
                                          {
                                              {"top", 20, 10, 10, {0, 0, 255, 255}, ZipMethod::Zstd},
                                              {"mid", 10, 10, 10, {0, 255, 0, 255}, ZipMethod::Deflate},
                                              {"bottom", 0, 10, 10, {255, 0, 0, 255}, ZipMethod::Stored},
                                          },
                                          ZipMethod::Zstd));
  auto all = render_scene(qm_test::render_context(), scene(30, 10, kWhite, {image(ora, 0, 0, 30, 10)}), 1);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(px_near(*all, 5, 5, kRedPx));
  EXPECT_TRUE(px_near(*all, 15, 5, kGreenPx));
  EXPECT_TRUE(px_near(*all, 25, 5, kBluePx));

  RenderNode n = image(ora, 0, 0, 30, 10);
  as_image(n).layers = {layer("mid", 0, 0, 0)};
  auto without_mid = render_scene(qm_test::render_context(), scene(30, 10, kWhite, {n}), 1);
  ASSERT_TRUE(without_mid.ok());
  EXPECT_TRUE(px_near(*without_mid, 5, 5, kRedPx));
  EXPECT_TRUE(px_near(*without_mid, 15, 5, kWhitePx));
  EXPECT_TRUE(px_near(*without_mid, 25, 5, kBluePx));
}

TEST_F(ImageNodeTest, UnloadableImagesDrawNothingAndTheRestStillDraws) {
  const std::string png = dir.write("red.png", test_support::solid_png(2, 2, {255, 0, 0, 255}));
  auto px = render_scene(
      qm_test::render_context(),
      scene(20, 10, kWhite,
            {image(dir.file("missing.png"), 0, 0, 10, 10),
             image(dir.write("junk.svg", std::string("<svg")), 0, 0, 10, 10), image(png, 10, 0, 10, 10)}),
      1);
  ASSERT_TRUE(px.ok());
  EXPECT_TRUE(px_near(*px, 5, 5, kWhitePx));
  EXPECT_TRUE(px_near(*px, 15, 5, kRedPx));
}

// A frame shows the same alone and after other frames of the job: a PNG
// linked under a .svg name and an SVG linked under a .png name stay
// undrawn after the file was drawn under its own name.
TEST_F(ImageNodeTest, AFileDrawnUnderItsOwnNameDoesNotShowUnderAnother) {
  const std::string png = dir.write("red.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  const std::string svg = dir.write("layers.svg", std::string(kLayers));
  const struct {
    std::string file;
    const char* link;
  } cases[] = {{png, "red.svg"}, {svg, "layers.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::filesystem::create_symlink(c.file, dir.file(c.link));
    auto frame = [](const std::string& path) {
      return render_scene(qm_test::render_context(), scene(30, 10, kWhite, {image(path, 0, 0, 30, 10)}), 1);
    };
    qm_test::image_cache().clear();
    auto alone = frame(dir.file(c.link));
    qm_test::image_cache().clear();
    auto own = frame(c.file);
    auto after = frame(dir.file(c.link));
    ASSERT_TRUE(alone.ok() && own.ok() && after.ok());
    EXPECT_TRUE(px_near(*own, 5, 5, kRedPx));
    EXPECT_TRUE(px_near(*alone, 5, 5, kWhitePx));
    EXPECT_TRUE(std::ranges::equal(alone->words(), after->words()));
  }
}

// A drawing whose module cannot be had fails the frame with the module's
// error, once every other node is drawn; a picture of another kind still
// draws, and the same context draws the scene without the drawing.
TEST_F(ImageNodeTest, ADrawingWithoutItsModuleFailsTheFrame) {
  renderer_core::RenderContext render(qm_test::without_modules());
  const std::string png = dir.write("red.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  const std::string svg = dir.write("layers.svg", std::string(kLayers));
  auto failed =
      render_scene(render, scene(30, 10, kWhite, {image(svg, 0, 0, 30, 10), image(png, 0, 0, 10, 10)}), 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, common::ErrorKind::module_missing);
  EXPECT_EQ(failed.error().message.rfind("cannot load the SVG module: ", 0), 0u) << failed.error().message;
  EXPECT_EQ(render.images().entries(), 1u) << "the picture was loaded";
  auto drawn = render_scene(render, scene(30, 10, kWhite, {image(png, 0, 0, 10, 10)}), 1);
  ASSERT_TRUE(drawn.ok()) << drawn.error().message;
  EXPECT_TRUE(px_near(*drawn, 5, 5, {255, 0, 0, 255}));
  // Sizing it fails alike, and a look ahead drops the failure.
  EXPECT_EQ(render.images().size(svg).error().message, failed.error().message);
  render.images().prefetch(svg);
  EXPECT_EQ(render.images().entries(), 1u);
}

}  // namespace
