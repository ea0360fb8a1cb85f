// build_scene: choice of scene and frame, visibility of roots, the order of
// evaluation and of errors.

#include <gtest/gtest.h>

#include <vector>

#include "eval_test_util.hpp"

namespace engine::test {
namespace {

namespace rc = renderer_core;

std::vector<std::uint64_t> root_ids(const rc::RenderScene& s) {
  std::vector<std::uint64_t> ids;
  for (const auto& n : s.children) ids.push_back(n.id);
  return ids;
}

TEST(BuildScene, BackgroundSizeAndRootRectangle) {
  auto b = build(one_scene(rect(1, R"("x": 3, "y": 4, "width": 5, "height": 6, "z_level": {"expr": 2},
                                       "fill_color": "#00ff00", "stroke_color": "white", "stroke_width": 1.5,
                                       "alpha": 0.25)"),
                           "[1]"),
                 0);
  ASSERT_TRUE(b.scene.ok()) << b.scene.error().message;
  const rc::RenderScene& s = *b.scene;
  EXPECT_EQ(s.width, 100);
  EXPECT_EQ(s.height, 50);
  EXPECT_EQ(s.fill_color, (common::Color{1, 0, 0, 1}));
  ASSERT_EQ(s.children.size(), 1u);
  EXPECT_EQ(s.children[0].id, 1u);
  const auto* r = std::get_if<rc::node::Rect>(&s.children[0].kind);
  ASSERT_TRUE(r);
  EXPECT_EQ((std::vector<double>{r->x, r->y, r->width, r->height}), (std::vector<double>{3, 4, 5, 6}));
  EXPECT_EQ(r->style.fill_color, (common::Color{0, 1, 0, 1}));
  EXPECT_EQ(r->style.stroke_color, (common::Color{1, 1, 1, 1}));
  EXPECT_EQ(r->style.stroke_width, 1.5);
  EXPECT_EQ(r->style.alpha, 0.25);
  EXPECT_EQ(r->z_level, rc::Inheritable<double>::Inherited(2));
}

TEST(BuildScene, RootsAreShownFromTheirStartUntilBeforeTheirEnd) {
  const std::string text = one_scene(rect(1, R"("start": 10)") + ", " + rect(2, R"("start": 3, "end": 6)") + ", " +
                                         rect(3, R"("start": 4, "end": 4)") + ", " + rect(4),
                                     "[1, 2, 3, 4]");
  struct Case {
    std::uint32_t frame;
    std::vector<std::uint64_t> ids;
  };
  const Case cases[] = {
      {0, {4}}, {2, {4}}, {3, {2, 4}}, {4, {2, 4}}, {5, {2, 4}}, {6, {4}}, {9, {4}}, {10, {1, 4}}, {4000000000u, {1, 4}},
  };
  auto a = animation(text);
  for (const Case& c : cases) {
    auto s = build_scene(*a, c.frame, 0);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(root_ids(*s), c.ids) << "frame " << c.frame;
  }
}

}  // namespace
}  // namespace engine::test
