// The project server's state as a handle: every copy shares what is behind
// it, save the range budget, a setting of each copy; its operations are the
// only way in.

#include "server/project_server/app_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/animdef.hpp"

namespace fs = std::filesystem;

namespace {

// Builds a parsed animation with one scene, "A", of one 4 × 4 frame with a red fill and no nodes,
// to pass through a state's animation sink.
std::shared_ptr<const engine::Animation> small_animation() {
  auto parsed = engine::parse_animation(
      R"([{"scene": {"name": "A", "frames": 1, "fill_color": "#ff0000", "width": 4, "height": 4,
                                                       "children": []}, "nodes": []}])");
  // If parsing fails, the test fails here and nullptr comes back, so the later equality checks
  // compare against null instead of crashing.
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return parsed.ok() ? std::move(parsed).value() : nullptr;
}

}  // namespace

TEST(AppState, CopiesShareEverythingButTheRangeBudget) {
  server::ProjectConfig initial;
  initial.fps = 24;
  const server::AppState state(initial, "tok");
  server::AppState copy = state;
  EXPECT_EQ(state.animation(), nullptr);

  const std::shared_ptr<const engine::Animation> animation = small_animation();
  // The animation goes in through the copy's sink and is read back from the original, which shows
  // that both handles reach one animation slot.
  copy.animation_sink()(animation);
  EXPECT_EQ(state.animation(), animation);

  // The subscriber counts are read from the other handle, which shows the subscriber lists are
  // shared; install_config and send_file_changed return how many receivers got the message, here
  // 1.
  server::BroadcastReceiver<server::ProjectConfig> configs = state.subscribe_configs();
  server::BroadcastReceiver<std::string> files = copy.subscribe_file_changes();
  EXPECT_EQ(copy.config_subscribers(), 1u);
  EXPECT_EQ(state.file_change_subscribers(), 1u);
  server::ProjectConfig reloaded;
  reloaded.fps = 60;
  EXPECT_EQ(copy.install_config(reloaded), 1u);
  EXPECT_EQ(state.config().fps, 60u);
  EXPECT_EQ(configs.try_recv().value->fps, 60u);
  EXPECT_EQ(state.send_file_changed("scenes/a.qmpy"), 1u);
  EXPECT_EQ(*files.try_recv().value, "scenes/a.qmpy");

  // The flag a range job holds outlives every handle.
  std::shared_ptr<const std::atomic<bool>> flag = copy.range_cancel_flag();
  // Cancelling through one handle is seen by the other, and clearing through the copy resets the
  // same atomic that the earlier flag pointer holds.
  state.cancel_ranges();
  EXPECT_TRUE(copy.ranges_cancelled());
  copy.clear_range_cancel();
  EXPECT_FALSE(flag->load());

  // The budget is per handle: setting 10 on the copy leaves the original at kRangeAnswerBudget.
  copy.set_range_answer_bytes(10);
  EXPECT_EQ(copy.range_answer_bytes(), 10u);
  EXPECT_EQ(state.range_answer_bytes(), server::kRangeAnswerBudget);
}

TEST(AppState, TheTokenCheckTakesTheWholeTokenOnly) {
  const server::AppState state(server::ProjectConfig{}, "Ab3+Zz9/x");
  const struct {
    std::string given;
    bool matches;
  } cases[] = {
      {"Ab3+Zz9/x", true},  {"Ab3+Zz9/", false}, {"Ab3+Zz9/xx", false},
      {"ab3+Zz9/x", false}, {"", false},         {std::string("Ab3+Zz9/x\0", 10), false},
  };
  for (const auto& c : cases) EXPECT_EQ(state.token_matches(c.given), c.matches) << c.given;
  EXPECT_EQ(state.token(), "Ab3+Zz9/x");
}

TEST(AppState, ASaveIsAnEchoUntilItIsTwoSecondsOld) {
  const server::AppState state(server::ProjectConfig{}, "t");
  const fs::path cwd = fs::canonical(fs::current_path());
  const auto now = server::AppState::Clock::now();
  state.record_save("fresh.txt", now);
  // "./old.txt" is stored under its resolved path cwd/old.txt, and stamped exactly kEchoWindow ago
  // it is already no echo.
  state.record_save("./old.txt", now - server::kEchoWindow);
  state.record_save("missing-dir/x.txt", now);  // a directory that does not resolve: not recorded
  EXPECT_EQ(state.recorded_saves().size(), 2u);
  EXPECT_TRUE(state.is_save_echo(cwd / "fresh.txt"));
  EXPECT_FALSE(state.is_save_echo(cwd / "old.txt"));
  // The question purged the old save.
  EXPECT_EQ(state.recorded_saves().count(cwd / "old.txt"), 0u);
  EXPECT_EQ(state.recorded_saves().size(), 1u);
}
