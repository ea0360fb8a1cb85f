// Expression evaluation and the keyframe walk: holds, steps, linear blends
// per value type, the trace events, and frames near the top of the range.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/eval_context.hpp"
#include "engine/interpolate.hpp"
#include "eval_test_util.hpp"
#include "support/render_context.hpp"

namespace engine::test {
namespace {

// A t_span (not in the tree) whose attributes hold the expressions under
// test: fill_color a colour, font a string, font_size a number, italic a
// boolean.
struct Span {
  // The animation owns the scene that node points into, so keeping both in one struct keeps node
  // valid. node stays null when the animation fails to build or node 1 is not a TextSpan.
  std::shared_ptr<const Animation> anim;
  const kind::TextSpan* node = nullptr;

  // extra is pasted in as the attributes of t_span 1, in a scene whose root list is empty.
  explicit Span(std::string_view extra) : anim(animation(one_scene(node_json("t_span", 1, extra), "[]"))) {
    if (anim) node = anim->scenes[0].nodes.find(1)->kind.get_if<kind::TextSpan>();
  }
  const AnimationScene& scene() const { return anim->scenes[0]; }
};

// The events of the walk, each as "message fields", without spans.
std::vector<std::string> events(LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.take()) {
    const std::string target = "engine::avalue: ";
    // Lines without the target are kept whole; otherwise everything up to and including
    // "engine::avalue: " is cut, so "TRACE av.eval: engine::avalue: exact keyframe frame=0"
    // becomes "exact keyframe frame=0".
    auto at = line.find(target);
    out.push_back(at == std::string::npos ? line : line.substr(at + target.size()));
  }
  return out;
}

// The four events of a walk, as `events` gives them.
std::string exact(FrameId f) {
  return "exact keyframe frame=" + std::to_string(f);
}
std::string holding(FrameId f, FrameId left) {
  return "holding (no right keyframe) frame=" + std::to_string(f) + " left_f=" + std::to_string(left);
}
std::string sharp(FrameId f) {
  return "sharp or hold, no interpolation frame=" + std::to_string(f);
}
// t is passed as text because the walk writes it in the log's float form, such as "0.3" or "1e-5",
// where std::to_string would give "0.300000".
std::string interpolating(FrameId f, FrameId left, FrameId right, const char* t) {
  return "interpolating frame=" + std::to_string(f) + " left_f=" + std::to_string(left) +
         " right_f=" + std::to_string(right) + " t=" + t;
}

TEST(KeyframeWalk, NumberWalkHoldsStepsAndBlends) {
  struct Case {
    std::string keys;
    FrameId frame;
    std::optional<double> value;  // none: the walk fails
    std::vector<std::string> events;
  };
  // Keys are [frame, value, transition], and the right key's transition decides the stretch before
  // it. At frame 3 this blends with t = 3 / 10 = 0.3 to 30, and past frame 10 the last value
  // holds.
  const std::string linear = R"([[0, 0, "S"], [10, 100, "L"]])";
  // Before the first key its value is read with no event, as frame 3 gives 7.
  const std::string single = R"([[10, 7, "S"]])";
  const std::string step = R"([[0, 0, "S"], [10, 100, "S"]])";
  // A hold key carries no value, and the stretch after it blends from the hold's frame with the
  // value before it. Frame 15 is t = 5 / 10 = 0.5 between 0 and 100, giving 50.
  const std::string hold = R"([[0, 0, "S"], {"frame": 10, "op": "hold"}, [20, 100, "L"]])";
  // Frame 6 lies between the two holds and stays at 0, while frame 9 blends from the later hold at
  // 8 with t = 1 / 2.
  const std::string holds =
      R"([[0, 0, "S"], [5, null, null, "hold"], [8, null, null, "hold"], [10, 100, "L"]])";
  // A hold after the last value acts as a step at frame 11, and from frame 12 on it is the left
  // frame of the hold event.
  const std::string trailing = R"([[0, 0, "S"], [10, 100, "L"], {"frame": 12, "op": "hold"}])";
  // A hold before any value leaves frames up to 9 with nothing to read, so the walk fails there.
  const std::string leading = R"([{"frame": 0, "op": "hold"}, [10, 5, "L"]])";
  // 4294967292 lies midway between the keys, and 4294967295 is past the last key, so it holds 100.
  const std::string top = R"([[4294967290, 0, "S"], [4294967294, 100, "L"]])";
  // A 100000-frame stretch gives t = 1e-5 at frame 1, which shows the log's float format.
  const std::string long_stretch = R"([[0, 0, "S"], [100000, 100000, "L"]])";
  const Case cases[] = {
      {linear, 0, 0, {exact(0)}},
      {linear, 3, 30, {interpolating(3, 0, 10, "0.3")}},
      {linear, 5, 50, {interpolating(5, 0, 10, "0.5")}},
      {linear, 10, 100, {exact(10)}},
      {linear, 15, 100, {holding(15, 10)}},
      {single, 3, 7, {}},
      {single, 10, 7, {exact(10)}},
      {single, 20, 7, {holding(20, 10)}},
      {step, 0, 0, {exact(0)}},
      {step, 1, 0, {sharp(1)}},
      {step, 9, 0, {sharp(9)}},
      {step, 10, 100, {exact(10)}},
      // A linear stretch after a hold starts at the hold's frame.
      {hold, 5, 0, {sharp(5)}},
      {hold, 10, 0, {exact(10)}},
      {hold, 15, 50, {interpolating(15, 10, 20, "0.5")}},
      {holds, 9, 50, {interpolating(9, 8, 10, "0.5")}},
      {holds, 6, 0, {sharp(6)}},
      {trailing, 14, 100, {holding(14, 12)}},
      {trailing, 11, 100, {sharp(11)}},
      {leading, 0, std::nullopt, {}},
      {leading, 9, std::nullopt, {}},
      {leading, 10, 5, {exact(10)}},
      {leading, 12, 5, {holding(12, 10)}},
      {"[]", 0, std::nullopt, {}},
      {"[]", 4294967295u, std::nullopt, {}},
      {top, 4294967292u, 50, {interpolating(4294967292u, 4294967290u, 4294967294u, "0.5")}},
      {top, 4294967295u, 100, {holding(4294967295u, 4294967294u)}},
      {top, 7, 0, {}},
      // `t` is written like every other 64-bit float field.
      {long_stretch, 1, 1, {interpolating(1, 0, 100000, "1e-5")}},
  };
  LogCapture log("engine::avalue=trace");
  for (const Case& c : cases) {
    Span s(R"("font_size": {"values": )" + c.keys + "}");
    ASSERT_TRUE(s.node);
    // Drops what was logged while the animation was built, so only the walk's events are compared.
    log.take();
    EvalContext ctx(s.scene(), c.frame, qm_test::render_context());
    auto r = eval_number(s.node->text_style.font_size.expr, ctx);
    const std::string where = c.keys + " at " + std::to_string(c.frame);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << where << ": " << r.error().message;
      EXPECT_EQ(*r, *c.value) << where;
    } else {
      ASSERT_FALSE(r.ok()) << where;
      EXPECT_EQ(r.error().message,
                "animated value has no keyframe with a value at or before frame " + std::to_string(c.frame));
    }
    EXPECT_EQ(events(log), c.events) << where;
  }
}

// The capture takes every target at trace level, so the empty log shows that a constant, and
// {"expr": ...} even wrapped twice, is read without any walk.
TEST(KeyframeWalk, ConstantsAndInheritedFormsNeedNoWalk) {
  LogCapture log("trace");
  Span s(R"("font_size": {"expr": {"expr": 4}}, "stroke_width": 2.5)");
  ASSERT_TRUE(s.node);
  log.take();
  EvalContext ctx(s.scene(), 3, qm_test::render_context());
  EXPECT_EQ(*eval_number(s.node->text_style.font_size.expr, ctx), 4);
  EXPECT_EQ(*eval_number(s.node->text_style.style.stroke_width.expr, ctx), 2.5);
  EXPECT_EQ(log.take(), std::vector<std::string>{});
}

TEST(KeyframeWalk, NestedKeyframedValuesWalkInsideTheOuterSpan) {
  LogCapture log("engine::avalue=trace");
  // The outer key at 0 holds an animated value of its own, which at frame 5 is 5 with t = 0.5. The
  // outer blend then runs from it towards 100 with t = 5 / 20. The inner event comes first, and
  // its prefix repeats av.eval because it runs inside the outer walk's span.
  Span s(R"("font_size": [[[0, [[[0, 0, "S"], [10, 10, "L"]]], "S"], [20, 100, "L"]]])");
  ASSERT_TRUE(s.node);
  log.take();
  EvalContext ctx(s.scene(), 5, qm_test::render_context());
  auto r = eval_number(s.node->text_style.font_size.expr, ctx);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, 28.75);  // 5 + (100 - 5) * 0.25
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{
                "TRACE av.eval:av.eval: engine::avalue: interpolating frame=5 left_f=0 right_f=10 t=0.5",
                "TRACE av.eval: engine::avalue: interpolating frame=5 left_f=0 right_f=20 t=0.25",
            }));
}

TEST(KeyframeWalk, ColoursBlendPerComponentBooleansAndStringsJump) {
  Span s(R"("fill_color": [[[0, "#ff0000", "S"], [10, "#0000ff00", "L"]]],
            "italic": [[[0, false, "S"], [10, true, "L"]]],
            "font": [[[0, "Serif", "S"], [10, "Mono", "L"]]])");
  ASSERT_TRUE(s.node);
  const auto& style = s.node->text_style;
  {
    EvalContext ctx(s.scene(), 5, qm_test::render_context());
    // At t = 0.5 each component is halved between red (1, 0, 0, 1) and a blue with alpha 0 (0, 0,
    // 1, 0).
    EXPECT_EQ(*eval_color(style.style.fill_color.expr, ctx), (Color{0.5f, 0, 0.5f, 0.5f}));
  }
  // The stored texts, to check that results share them.
  const auto& keys = std::get<expr::AnimValue<SharedStr>>(style.font.expr).value->values;
  // Returns the SharedStr stored in key i, so same_object below checks that the result shares it
  // rather than only equalling it.
  auto stored = [&](std::size_t i) {
    return std::get<expr::Const<SharedStr>>(std::get<keyframe::Valued<SharedStr>>(keys[i].key_frame).value)
        .value;
  };
  LogCapture log("engine::avalue=trace");
  for (FrameId f : {0u, 5u, 9u, 10u, 11u}) {
    EvalContext ctx(s.scene(), f, qm_test::render_context());
    // Booleans and strings keep the left value until the right key's frame, even under a linear
    // transition: true and the second text appear only from frame 10.
    EXPECT_EQ(*eval_bool(style.italic.expr, ctx), f >= 10) << f;
    SharedStr font = eval_string(style.font.expr, ctx);
    EXPECT_TRUE(font.same_object(stored(f >= 10 ? 1 : 0))) << f << " " << font.view();
  }
  // Booleans and strings still evaluate the right value and emit the event.
  std::vector<std::string> lines = events(log);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[2], interpolating(5, 0, 10, "0.5"));
  EXPECT_EQ(lines[3], interpolating(5, 0, 10, "0.5"));
}

TEST(KeyframeWalk, StringsWithoutAValueAreEmpty) {
  // An empty key list, and a hold before the only value read at frame 7, both give an empty string
  // where a number would fail.
  for (const char* keys : {"[[]]", R"({"values": [{"frame": 5, "op": "hold"}, [10, "x", "S"]]})"}) {
    Span s(std::string(R"("font": )") + keys);
    ASSERT_TRUE(s.node);
    EvalContext ctx(s.scene(), 7, qm_test::render_context());
    EXPECT_EQ(eval_string(s.node->text_style.font.expr, ctx), SharedStr()) << keys;
  }
}

TEST(KeyframeWalk, FailingValuesEndTheWalkUnchanged) {
  // The left value fails first; then the right one, only when blended.
  Span s(R"("font_size": [[[0, {"fn": "default_width", "node": 99}, "S"], [10, 5, "L"]]],
            "stroke_width": [[[0, 5, "S"], [10, {"fn": "default_width", "node": 99}, "L"]]],
            "alpha": [[[0, 5, "S"], [10, {"fn": "default_width", "node": 99}, "S"]]])");
  ASSERT_TRUE(s.node);
  const auto& style = s.node->text_style;
  // The left key's call on its own gives the message that the failing walks must pass on
  // unchanged.
  const auto& call_expr =
      std::get<keyframe::Valued<double>>(
          std::get<expr::AnimValue<double>>(style.font_size.expr).value->values[0].key_frame)
          .value;
  EvalContext ctx(s.scene(), 5, qm_test::render_context());
  auto call = eval_number(call_expr, ctx);
  ASSERT_FALSE(call.ok());
  auto left = eval_number(style.font_size.expr, ctx);
  ASSERT_FALSE(left.ok());
  EXPECT_EQ(left.error().message, call.error().message);
  // At frame 5 stroke_width fails on its right key, because a linear stretch reads both values.
  auto right = eval_number(style.style.stroke_width.expr, ctx);
  ASSERT_FALSE(right.ok());
  EXPECT_EQ(right.error().message, call.error().message);
  // A step never looks at the right value.
  EXPECT_EQ(*eval_number(style.style.alpha.expr, ctx), 5);
}

// The look-up that starts from a guess finds what plain bisection finds, in
// even, clustered and lopsided tables, near the top of the frame range too.
TEST(KeyframeWalk, LookUpAgreesWithBisection) {
  struct Entry {
    FrameId frame;
  };
  std::mt19937 rng(5);
  auto check = [](const std::vector<Entry>& t, FrameId f) {
    const Entry* b = t.data();
    const Entry* e = b + t.size();
    // The expected answer is the first entry whose frame is greater than f, or the end when there
    // is none.
    const Entry* want = std::upper_bound(b, e, f, [](FrameId x, const Entry& en) { return x < en.frame; });
    ASSERT_EQ(find_first_after(b, e, f) - b, want - b) << "frame " << f << " of " << t.size();
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<FrameId> frames;
    // Table sizes cycle from 0 to 39, so empty and one-entry tables are included; the shapes cycle
    // through even, two clusters and powers of two.
    const int n = round % 40;
    const int shape = round % 3;
    // Every seventh round starts 5000 below 4294967295, so the tables and the probes reach the top
    // of the frame range.
    const FrameId base = round % 7 == 0 ? 4294967295u - 5000 : 0;
    for (int i = 0; i < n; ++i) {
      FrameId f = shape == 0   ? FrameId(rng() % 1000)
                  : shape == 1 ? FrameId(i < n / 2 ? rng() % 20 : 3000 + rng() % 20)  // two clusters
                               : FrameId(1u << (i % 12));                             // lopsided
      frames.push_back(base + f);
    }
    std::sort(frames.begin(), frames.end());
    // Once sorted and rid of repeats, the table has strictly increasing frames; the lopsided shape
    // repeats its twelve powers of two once n passes 12.
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    std::vector<Entry> t;
    for (FrameId f : frames) t.push_back({f});
    // Each frame is probed at itself, just below and just above.
    for (FrameId f : frames) {
      check(t, f);
      check(t, f - 1);
      check(t, f + 1);
    }
    for (int k = 0; k < 50; ++k) check(t, base + FrameId(rng() % 5000));
    check(t, 0);
    check(t, 4294967295u);
  }
}

}  // namespace
}  // namespace engine::test
