#include "renderer_core/draw/draw_order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace renderer_core;

std::vector<RenderNode> with_z(std::initializer_list<double> zs) {
  std::vector<RenderNode> nodes;
  std::uint64_t id = 0;
  for (double z : zs) {
    node::Rect r;
    r.z_level = Inheritable<double>::Inherited(z);  // the value counts, not the variant
    nodes.push_back(RenderNode{id++, r});
  }
  return nodes;
}

TEST(DrawOrder, StableAscending) {
  using ::testing::ElementsAre;
  EXPECT_THAT(draw_order(with_z({})), ElementsAre());
  EXPECT_THAT(draw_order(with_z({0, 0, 0})), ElementsAre(0, 1, 2));
  EXPECT_THAT(draw_order(with_z({0, -1})), ElementsAre(1, 0));
  EXPECT_THAT(draw_order(with_z({2, 1, 2, 1, 0})), ElementsAre(4, 1, 3, 0, 2));
}

TEST(DrawOrder, NanIsSafe) {
  // NaN compares neither below nor above; the order stays a permutation and
  // is the same on every call.
  auto nodes = with_z({3, NAN, 1, NAN, 2, 0, NAN});
  auto order = draw_order(nodes);
  std::vector<std::uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_THAT(sorted, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(order, draw_order(nodes));
  // Between the NaNs, the finite values still come out ascending.
  EXPECT_THAT(draw_order(with_z({1, 0, NAN})), ::testing::ElementsAre(1, 0, 2));
}

}  // namespace
