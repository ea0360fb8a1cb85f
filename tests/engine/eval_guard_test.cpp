// The re-entry guard: an attribute already under evaluation yields its
// neutral value (with its own inherited or set form), never an error, and
// the guard holds exactly the evaluations in progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine/eval_context.hpp"
#include "eval_test_util.hpp"
#include "support/render_context.hpp"

namespace engine::test {
namespace {

namespace rc = renderer_core;

TEST(ExprGuard, HoldsEveryAddressAlsoBeyondItsInlineRoom) {
  std::vector<int> slots(40);
  ExprGuard g;
  for (int& s : slots) EXPECT_TRUE(g.insert(&s));
  for (int& s : slots) EXPECT_FALSE(g.insert(&s));
  EXPECT_EQ(g.size(), 40u);
  // Removal in any order; what is left stays recorded.
  std::vector<std::size_t> order(slots.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (std::size_t n = 0; n < order.size(); ++n) {
    g.erase(&slots[order[n]]);
    EXPECT_FALSE(g.contains(&slots[order[n]]));
    for (std::size_t m = n + 1; m < order.size(); ++m) {
      ASSERT_TRUE(g.contains(&slots[order[m]]));
    }
    if (n == 30) {
      EXPECT_TRUE(g.insert(&slots[order[0]]));  // room again, inline or not
    }
  }
  EXPECT_EQ(g.size(), 1u);
  g.erase(&slots[order[0]]);
  EXPECT_TRUE(g.empty());
}

// What the frame's kept measurements learn from the guard: its refusals,
// the addresses recorded while a log is set, and how early in a log the
// addresses in progress came.
TEST(ExprGuard, CountsRefusalsLogsRecordsAndFindsTheirRanks) {
  std::vector<int> slots(20);
  ExprGuard g;
  AddressSet log;
  EXPECT_TRUE(g.insert(&slots[0]));
  g.set_log(&log);
  for (int i = 1; i < 20; ++i) EXPECT_TRUE(g.insert(&slots[i]));  // past the inline room too
  EXPECT_FALSE(g.insert(&slots[3]));
  EXPECT_FALSE(g.insert(&slots[18]));
  g.set_log(nullptr);
  g.erase(&slots[19]);
  EXPECT_TRUE(g.insert(&slots[19]));  // not logged: no log set
  EXPECT_EQ(g.refusals(), 2u);
  EXPECT_EQ(log.size(), 19u);
  EXPECT_FALSE(log.contains(&slots[0]));

  // The sets hold slots (-1: an address not in progress), in this order;
  // the answer is the rank of the first one in progress.
  int other = 0;
  auto address = [&](int i) -> const void* { return i < 0 ? static_cast<const void*>(&other) : &slots[i]; };
  constexpr std::size_t kNone = ExprGuard::kNotLogged;
  struct Case {
    std::vector<int> in_set;
    std::size_t lowest;
  };
  const Case cases[] = {
      {{}, kNone},  {{0}, 1},         {{5}, 1},        {{19}, 1},        {{-1}, kNone},
      {{-1, 5}, 2}, {{-1, 12, 3}, 2}, {{7, 3, 12}, 1}, {{-1, -1, 19}, 2}};  // an address inserted again takes
                                                                            // no rank
  for (const auto& c : cases) {
    AddressSet set;
    for (int i : c.in_set) set.insert(address(i));
    EXPECT_EQ(g.lowest_rank_in(set), c.lowest) << ::testing::PrintToString(c.in_set);
  }
  AddressSet fifth;
  fifth.insert(&slots[5]);
  for (int i = 0; i < 20; ++i) g.erase(&slots[i]);
  EXPECT_EQ(g.lowest_rank_in(fifth), kNone);
}

TEST(AddressSet, HoldsEachAddressOnceWithItsRankThroughItsGrowth) {
  std::vector<long> slots(5000);
  AddressSet set;
  EXPECT_FALSE(set.contains(&slots[0]));
  for (std::size_t i = 0; i < slots.size(); i += 2) EXPECT_TRUE(set.insert(&slots[i]));
  for (std::size_t i = 0; i < slots.size(); i += 4) EXPECT_FALSE(set.insert(&slots[i]));
  EXPECT_EQ(set.size(), slots.size() / 2);
  for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(set.contains(&slots[i]), i % 2 == 0) << i;
  // Each keeps the rank of its first insert through the growth.
  for (std::size_t i = 0; i < slots.size(); ++i)
    ASSERT_EQ(set.rank(&slots[i]), i % 2 == 0 ? i / 2 + 1 : 0) << i;
}

struct Fixture {
  std::shared_ptr<const Animation> anim;
  const kind::TextSpan* span = nullptr;
  const kind::Rect* box = nullptr;

  Fixture() {
    anim = animation(one_scene(
        node_json("t_span", 1,
                  R"("fill_color": {"expr": "red"}, "stroke_color": "red", "stroke_width": 2, "alpha": 1,
                     "font": {"expr": "Serif"}, "font_size": 12, "font_weight": {"expr": 700}, "italic": true,
                     "text": "hi")") +
            ", " + rect(2, R"("x": 3, "y": 4, "width": {"values": []}, "height": 6)"),
        "[]"));
    if (!anim) return;
    span = anim->scenes[0].nodes.find(1)->kind.get_if<kind::TextSpan>();
    box = anim->scenes[0].nodes.find(2)->kind.get_if<kind::Rect>();
  }
};

TEST(ReEntry, AnAttributeInProgressYieldsItsNeutralValueInItsOwnForm) {
  Fixture f;
  ASSERT_TRUE(f.span);
  const TextStyle& ts = f.span->text_style;
  EvalContext ctx(f.anim->scenes[0], 0, qm_test::render_context());

  ASSERT_TRUE(ctx.try_begin_eval(ts.font_size.expr));
  ASSERT_TRUE(ctx.try_begin_eval(ts.font_weight.expr));
  ASSERT_TRUE(ctx.try_begin_eval(ts.style.fill_color.expr));
  ASSERT_TRUE(ctx.try_begin_eval(ts.style.stroke_color.expr));
  ASSERT_TRUE(ctx.try_begin_eval(ts.font.expr));
  ASSERT_TRUE(ctx.try_begin_eval(ts.italic.expr));
  ASSERT_TRUE(ctx.try_begin_eval(f.span->text.expr));
  EXPECT_FALSE(ctx.try_begin_eval(ts.font_size.expr));

  EXPECT_EQ(*ctx.eval_number_attr(ts.font_size), Inheritable<double>::Set(0.0));
  EXPECT_EQ(*ctx.eval_number_attr(ts.font_weight), Inheritable<double>::Inherited(0.0));
  EXPECT_EQ(*ctx.eval_number(ts.font_size), 0.0);
  EXPECT_EQ(*ctx.eval_color_attr(ts.style.fill_color), Inheritable<Color>::Inherited(common::kTransparent));
  EXPECT_EQ(*ctx.eval_color_attr(ts.style.stroke_color), Inheritable<Color>::Set(common::kTransparent));
  EXPECT_EQ(ctx.eval_string_attr(ts.font), Inheritable<SharedStr>::Inherited(SharedStr()));
  EXPECT_EQ(*ctx.eval_bool_attr(ts.italic), Inheritable<bool>::Set(false));
  EXPECT_EQ(*ctx.eval_bool(ts.italic), false);

  // The whole style: only the attributes in progress fall back.
  auto style = ctx.eval_text_style(ts);
  ASSERT_TRUE(style.ok()) << style.error().message;
  EXPECT_EQ(style->stroke_width, Inheritable<double>::Set(2));
  EXPECT_EQ(style->font_size, Inheritable<double>::Set(0));
  EXPECT_EQ(style->font_family, Inheritable<SharedStr>::Inherited(SharedStr()));
  auto child = ctx.eval_text_child(*f.anim->scenes[0].nodes.find(1));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(std::get<rc::RenderTextSpan>(*child).text, SharedStr());

  EXPECT_EQ(ctx.evaluating_exprs.size(), 7u);
  ctx.end_eval(ts.font_size.expr);
  ctx.end_eval(ts.font.expr);
  EXPECT_EQ(*ctx.eval_number_attr(ts.font_size), Inheritable<double>::Set(12.0));
  EXPECT_EQ(ctx.eval_string_attr(ts.font), Inheritable<SharedStr>::Inherited(SharedStr("Serif")));
}

TEST(ReEntry, PairsFallBackPerMember) {
  Fixture f;
  ASSERT_TRUE(f.box);
  EvalContext ctx(f.anim->scenes[0], 0, qm_test::render_context());
  ASSERT_TRUE(ctx.try_begin_eval(f.box->position.x.expr));
  auto xy = ctx.eval_xy(f.box->position);
  ASSERT_TRUE(xy.ok());
  EXPECT_EQ(*xy, (std::pair<double, double>{0, 4}));
  ctx.end_eval(f.box->position.x.expr);
  ASSERT_TRUE(ctx.try_begin_eval(f.box->position.y.expr));
  EXPECT_EQ(*ctx.eval_xy(f.box->position), (std::pair<double, double>{3, 0}));
}

TEST(ReEntry, TheGuardIsEmptyAfterEverySuccessAndFailure) {
  Fixture f;
  ASSERT_TRUE(f.box);
  EvalContext ctx(f.anim->scenes[0], 0, qm_test::render_context());
  EXPECT_TRUE(ctx.eval_xy(f.box->position).ok());
  EXPECT_TRUE(ctx.evaluating_exprs.empty());
  // The size's width has no keyframe to give a value.
  EXPECT_FALSE(ctx.eval_xy(f.box->size).ok());
  EXPECT_TRUE(ctx.evaluating_exprs.empty());
  EXPECT_FALSE(ctx.eval_node(*f.anim->scenes[0].nodes.find(2)).ok());
  EXPECT_TRUE(ctx.evaluating_exprs.empty());
  // An attribute in progress outside stays recorded through a failure inside.
  ASSERT_TRUE(ctx.try_begin_eval(f.box->position.x.expr));
  EXPECT_FALSE(ctx.eval_node(*f.anim->scenes[0].nodes.find(2)).ok());
  EXPECT_EQ(ctx.evaluating_exprs.size(), 1u);
  EXPECT_FALSE(ctx.try_begin_eval(f.box->position.x.expr));
}

TEST(ReEntry, TheSceneSizeUsesTheIdentitiesOfBuildScene) {
  auto a = animation(one_scene("", "[]"));
  ASSERT_TRUE(a);
  const AnimationScene& scene = a->scenes[0];
  EvalContext ctx(scene, 0, qm_test::render_context());
  EXPECT_EQ(*ctx.scene_width(), 100);
  ASSERT_TRUE(ctx.try_begin_eval(scene.def.size.width.expr));
  EXPECT_EQ(*ctx.scene_width(), 0);
  EXPECT_EQ(*ctx.scene_height(), 50);
}

}  // namespace
}  // namespace engine::test
