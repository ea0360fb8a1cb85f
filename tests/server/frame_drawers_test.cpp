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
// nodes, with enough of them for each worker, and more of them for frames
// with text or pictures; never where workers are not used at all. The rows
// are runs of the benchmarks (bench/render_threads.sh) and the edges of the
// rule.
TEST(FrameDrawers, WorkersOnlyForManyNodesPerWorker) {
  constexpr FrameDrawers T = FrameDrawers::threads, P = FrameDrawers::processes;
  auto run = [](std::size_t drawers, std::uint64_t frames, std::size_t drawn, bool text_or_pictures = false,
                std::size_t processors = 15) {
    return FrameRunShape{.drawers = drawers,
                         .processors = processors,
                         .frames = frames,
                         .drawn = {.per_frame = drawn, .text_or_pictures = text_or_pictures}};
  };
  struct Case {
    const char* name;
    FrameRunShape run;
    FrameDrawers want;
  };
  const Case cases[] = {
      {"one drawer", run(1, 1000, 20000), T},
      {"one frame", run(8, 1, 20000), T},
      {"no frame", run(8, 0, 20000), T},
      {"more drawers than processors", run(16, 1000, 20000), T},
      {"two drawers on one processor", run(2, 1000, 20000, false, 1), P},
      {"three drawers on one processor", run(3, 1000, 20000, false, 1), T},
      {"8 frames of 60 shapes on 8", run(8, 8, 60), T},
      {"1000 frames of 60 shapes on 8", run(8, 1000, 60), T},
      {"240 frames of the mixed scene on 8", run(8, 240, 100, true), T},
      {"a million frames of 1999 nodes", run(8, 1000000, 1999), T},
      {"1000 frames of 2000 nodes on 8", run(8, 1000, 2000), P},
      {"8 frames of 2000 nodes on 8", run(8, 8, 2000), T},
      {"16 frames of 3000 nodes on 8", run(8, 16, 3000), T},
      {"32 frames of 3000 nodes on 8", run(8, 32, 3000), P},
      {"24 frames of 20000 on 8", run(8, 24, 20000), P},
      {"8 frames of 20000 on 8", run(8, 8, 20000), P},
      // Two frames take two workers, whatever the drawers: one other to
      // contend with does not pay for two forks.
      {"2 frames of 20000 on 8", run(8, 2, 20000), T},
      {"3 frames of 20000 on 3", run(3, 3, 20000), P},
      {"3 frames of 17000 on 3", run(3, 3, 17000), T},
      {"15 frames of 20000 on 15", run(15, 15, 20000), P},
      {"2^64 - 1 frames", run(8, UINT64_MAX, 2000), P},
      // With text or pictures, eight times as many nodes for each worker.
      {"32 frames of 3000 and text on 8", run(8, 32, 3000, true), T},
      {"128 frames of 3000 and pictures on 8", run(8, 128, 3000, true), T},
      {"256 frames of 3000 and pictures on 8", run(8, 256, 3000, true), P},
      {"48 frames of 3000 and text on 3", run(3, 48, 3000, true), T},
      {"24 frames of 20000 and text on 8", run(8, 24, 20000, true), T},
      {"40 frames of 20000 and text on 8", run(8, 40, 20000, true), P},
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
  const FrameRunShape light{.drawers = 8, .processors = 15, .frames = 8, .drawn = {.per_frame = 60}};
  const FrameRunShape heavy{.drawers = 8, .processors = 15, .frames = 24, .drawn = {.per_frame = 20000}};
  const FrameRunShape alone{.drawers = 1, .processors = 15, .frames = 24, .drawn = {.per_frame = 20000}};
  const FrameRunShape crowded{.drawers = 16, .processors = 15, .frames = 24, .drawn = {.per_frame = 20000}};
  const FrameRunShape single{.drawers = 8, .processors = 15, .frames = 1, .drawn = {.per_frame = 20000}};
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

// A scene of 100 frames whose ten rectangles appear one every ten frames
// (frame f draws f / 10 + 1 of them), and a text at its last frame.
std::shared_ptr<const engine::Animation> appearing_nodes() {
  std::string nodes, children;
  for (int i = 0; i < 10; ++i) {
    const std::string id = std::to_string(i + 1);
    nodes += R"({"id": )" + id + R"(, "kind": "rect", "start": )" + std::to_string(i * 10) +
             R"(, "x": 0, "y": 0, "width": 1, "height": 1, "z_level": 0,
               "fill_color": "red", "stroke_color": "", "stroke_width": 0, "alpha": 1}, )";
    children += id + ", ";
  }
  nodes += R"({"id": 11, "kind": "text", "start": 99, "x": 0, "y": 0, "z_level": 0, "fill_color": "black",
    "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "sans-serif", "font_size": 10,
    "font_weight": 400, "italic": false, "children": []})";
  auto parsed = engine::parse_animation(R"({"scene": {"frames": 100, "fill_color": "white", "width": 10,
    "height": 10, "children": [)" + children +
                                        R"(11]}, "nodes": [)" + nodes + "]}");
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed ? std::move(parsed).value() : nullptr;
}

// The estimate is the mean over at most eight frames of the list, spread
// evenly from its first to its last, with text if one of them shows it.
TEST(FrameDrawers, WhatFramesSpreadOverTheRunDraw) {
  const auto animation = appearing_nodes();
  ASSERT_TRUE(animation);
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint32_t>> frames;
    std::size_t per_frame;
    bool text;
  };
  const Case cases[] = {
      // Frames 0, 14, 28, 42, 56, 70, 84 and 99: 1 + 2 + 3 + 5 + 6 + 8 + 9 + 11 over 8.
      {"every frame", std::nullopt, 45 / 8, true},
      {"the last alone", std::vector<std::uint32_t>{99}, 11, true},
      {"first and last", std::vector<std::uint32_t>{0, 0, 99}, (1 + 1 + 11) / 3, true},
      {"repeated", std::vector<std::uint32_t>(1000, 55), 6, false},
      {"all but the last", std::vector<std::uint32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 98}, 5, false},
      {"none", std::vector<std::uint32_t>{}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const server::FramesDrawn drawn = server::frames_drawn(*animation, server::FrameList(c.frames, 100));
    EXPECT_EQ(drawn.per_frame, c.per_frame);
    EXPECT_EQ(drawn.text_or_pictures, c.text);
  }
}

}  // namespace
