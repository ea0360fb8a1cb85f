#include "server/render/frame_drawers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "server/render/render_frames.hpp"

namespace {

using server::FrameDrawers;
using server::FrameRunShape;

// Which runs go to worker processes: only those whose frames draw many
// nodes, with enough of them for each worker; never where workers are not
// used at all. The rows are runs of the benchmarks (bench/render_threads.sh)
// and the edges of the rule.
TEST(FrameDrawers, WorkersOnlyForManyNodesPerWorker) {
  constexpr FrameDrawers T = FrameDrawers::threads, P = FrameDrawers::processes;
  struct Case {
    const char* name;
    FrameRunShape run;
    FrameDrawers want;
  };
  const Case cases[] = {
      {"one drawer", {.drawers = 1, .processors = 15, .frames = 1000, .drawn_per_frame = 20000}, T},
      {"one frame", {.drawers = 8, .processors = 15, .frames = 1, .drawn_per_frame = 20000}, T},
      {"no frame", {.drawers = 8, .processors = 15, .frames = 0, .drawn_per_frame = 20000}, T},
      {"more drawers than processors",
       {.drawers = 16, .processors = 15, .frames = 1000, .drawn_per_frame = 20000},
       T},
      {"two drawers on one processor",
       {.drawers = 2, .processors = 1, .frames = 1000, .drawn_per_frame = 20000},
       P},
      {"three drawers on one processor",
       {.drawers = 3, .processors = 1, .frames = 1000, .drawn_per_frame = 20000},
       T},
      {"8 frames of 60 shapes on 8", {.drawers = 8, .processors = 15, .frames = 8, .drawn_per_frame = 60}, T},
      {"1000 frames of 60 shapes on 8",
       {.drawers = 8, .processors = 15, .frames = 1000, .drawn_per_frame = 60},
       T},
      {"240 mixed frames on 8", {.drawers = 8, .processors = 15, .frames = 240, .drawn_per_frame = 100}, T},
      {"a million frames of 999 nodes",
       {.drawers = 8, .processors = 15, .frames = 1000000, .drawn_per_frame = 999},
       T},
      {"1000 frames of 1000 nodes on 8",
       {.drawers = 8, .processors = 15, .frames = 1000, .drawn_per_frame = 1000},
       P},
      {"8 frames of 1000 nodes on 8",
       {.drawers = 8, .processors = 15, .frames = 8, .drawn_per_frame = 1000},
       T},
      {"16 frames of 3000 nodes on 8",
       {.drawers = 8, .processors = 15, .frames = 16, .drawn_per_frame = 3000},
       T},
      {"32 frames of 3000 nodes on 8",
       {.drawers = 8, .processors = 15, .frames = 32, .drawn_per_frame = 3000},
       P},
      {"24 frames of 20000 on 8",
       {.drawers = 8, .processors = 15, .frames = 24, .drawn_per_frame = 20000},
       P},
      {"8 frames of 20000 on 8", {.drawers = 8, .processors = 15, .frames = 8, .drawn_per_frame = 20000}, P},
      // Two frames take two workers, whatever the drawers: one other to
      // contend with does not pay for two forks.
      {"2 frames of 20000 on 8", {.drawers = 8, .processors = 15, .frames = 2, .drawn_per_frame = 20000}, T},
      {"3 frames of 20000 on 3", {.drawers = 3, .processors = 15, .frames = 3, .drawn_per_frame = 20000}, P},
      {"3 frames of 17000 on 3", {.drawers = 3, .processors = 15, .frames = 3, .drawn_per_frame = 17000}, T},
      {"15 frames of 20000 on 15",
       {.drawers = 15, .processors = 15, .frames = 15, .drawn_per_frame = 20000},
       P},
      {"2^64 - 1 frames", {.drawers = 8, .processors = 15, .frames = UINT64_MAX, .drawn_per_frame = 1000}, P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::choose_frame_drawers(c.run, nullptr), c.want);
    EXPECT_EQ(server::choose_frame_drawers(c.run, "auto"), c.want);
  }
}

// The setting overrides the choice where workers can be used at all, and
// only with its exact words.
TEST(FrameDrawers, TheSettingAlwaysOrNever) {
  constexpr FrameDrawers T = FrameDrawers::threads, P = FrameDrawers::processes;
  const FrameRunShape light{.drawers = 8, .processors = 15, .frames = 8, .drawn_per_frame = 60};
  const FrameRunShape heavy{.drawers = 8, .processors = 15, .frames = 24, .drawn_per_frame = 20000};
  const FrameRunShape alone{.drawers = 1, .processors = 15, .frames = 24, .drawn_per_frame = 20000};
  const FrameRunShape crowded{.drawers = 16, .processors = 15, .frames = 24, .drawn_per_frame = 20000};
  const FrameRunShape single{.drawers = 8, .processors = 15, .frames = 1, .drawn_per_frame = 20000};
  struct Case {
    const char* setting;
    FrameRunShape run;
    FrameDrawers want;
  };
  const Case cases[] = {
      {"always", light, P},  {"never", heavy, T},  {"always", alone, T},  {"always", crowded, T},
      {"always", single, T}, {"Always", light, T}, {"always ", light, T}, {"", heavy, P},
      {"1", light, T},       {"never", light, T},  {"always", heavy, P},  {"yes", heavy, P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.setting + "\"");
    EXPECT_EQ(server::choose_frame_drawers(c.run, c.setting), c.want);
  }
}

// A scene of 100 frames whose ten rectangles appear one every ten frames:
// frame f draws f / 10 + 1 of them.
std::shared_ptr<const engine::Animation> appearing_rects() {
  std::string nodes, children;
  for (int i = 0; i < 10; ++i) {
    const std::string id = std::to_string(i + 1);
    nodes += std::string(i ? ", " : "") + R"({"id": )" + id + R"(, "kind": "rect", "start": )" +
             std::to_string(i * 10) + R"(, "x": 0, "y": 0, "width": 1, "height": 1, "z_level": 0,
               "fill_color": "red", "stroke_color": "", "stroke_width": 0, "alpha": 1})";
    children += std::string(i ? ", " : "") + id;
  }
  auto parsed = engine::parse_animation(R"({"scene": {"frames": 100, "fill_color": "white", "width": 10,
    "height": 10, "children": [)" + children +
                                        R"(]}, "nodes": [)" + nodes + "]}");
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed ? std::move(parsed).value() : nullptr;
}

// The estimate is the mean over at most eight frames of the list, spread
// evenly from its first to its last.
TEST(FrameDrawers, DrawnPerFrameFromFramesSpreadOverTheRun) {
  const auto animation = appearing_rects();
  ASSERT_TRUE(animation);
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint32_t>> frames;
    std::size_t want;
  };
  const Case cases[] = {
      // Frames 0, 14, 28, 42, 56, 70, 84 and 99: 1 + 2 + 3 + 5 + 6 + 8 + 9 + 10 over 8.
      {"every frame", std::nullopt, 44 / 8},
      {"the last alone", std::vector<std::uint32_t>{99}, 10},
      {"first and last", std::vector<std::uint32_t>{0, 0, 99}, (1 + 1 + 10) / 3},
      {"repeated", std::vector<std::uint32_t>(1000, 55), 6},
      {"none", std::vector<std::uint32_t>{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::drawn_per_frame(*animation, server::FrameList(c.frames, 100)), c.want);
  }
}

}  // namespace
