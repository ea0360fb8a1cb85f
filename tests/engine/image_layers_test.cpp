// An image node's `all_svg_layers` comes from the image cache's entry.

#include <gtest/gtest.h>

#include "eval_test_util.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "support/image_fixtures.hpp"
#include "support/render_context.hpp"

namespace engine::test {
namespace {

namespace rc = renderer_core;

TEST(EvalImage, LayerNamesAreTheImageCachesList) {
  qm_test::image_cache().clear();
  test_support::TempDir dir;
  const std::string path = dir.write(
      "layers.svg",
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:i="urn:x" width="10" height="10">)"
                  R"(<g i:label="Eyes"/><g/><g i:label="Mouth"/></svg>)"));
  auto b = build(
      one_scene(node_json("image", 1, R"("path": ")" + path + R"(", "keep_aspect": true, "children": [])"),
                "[1]"),
      0);
  ASSERT_TRUE(b.scene.ok()) << message(b);
  const auto& img = std::get<rc::node::Image>(b.scene->children.at(0).kind);
  ASSERT_TRUE(img.all_svg_layers);
  EXPECT_EQ(*img.all_svg_layers,
            (std::vector<common::SharedStr>{common::SharedStr("Eyes"), common::SharedStr("Mouth")}));
  EXPECT_EQ(img.all_svg_layers, qm_test::image_layer_names(path));  // shared, not copied
  qm_test::image_cache().clear();
}

// A drawing whose module cannot be had fails the evaluation of a frame that
// is drawn next with the module's error; other evaluations read it as no
// picture (no layers).
TEST(EvalImage, ADrawingWithoutItsModuleFailsTheFrameOrIsNoPicture) {
  rc::RenderContext render(qm_test::without_modules());
  test_support::TempDir dir;
  const std::string path = dir.write(
      "layers.svg",
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:i="urn:x" width="10" height="20">)"
                  R"(<g i:label="Eyes"/></svg>)"));
  auto anim = animation(one_scene(
      node_json("image", 1, R"("path": ")" + path + R"(", "keep_aspect": true, "children": [])"), "[1]"));
  ASSERT_TRUE(anim);
  auto failed = build_scene(render, *anim, 0, std::nullopt, MissingModule::fails_frame);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, common::ErrorKind::module_missing);
  EXPECT_EQ(failed.error().message.rfind("cannot load the SVG module: ", 0), 0u) << failed.error().message;

  auto read = build_scene(render, *anim, 0);
  ASSERT_TRUE(read.ok()) << read.error().message;
  const auto& img = std::get<rc::node::Image>(read->children.at(0).kind);
  ASSERT_TRUE(img.all_svg_layers);
  EXPECT_TRUE(img.all_svg_layers->empty());
}

}  // namespace
}  // namespace engine::test
