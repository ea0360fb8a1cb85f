// `play` in a real window on a private X display with a window manager:
// frame 0 on screen, Page Down playing to the next cue frame and stopping
// there, F5 filling the screen, Escape leaving full screen and a second
// Escape ending the player with status 0 and no extraction directory left;
// closing the window through the window manager ends it the same way.
// Skipped when Xvfb, openbox, xdotool or ImageMagick are missing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "package/write_package.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

using namespace std::chrono_literals;
using qm_test::Rgb;
using qm_test::Screenshot;
using qm_test::WindowGeometry;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0};

// 24 frames of a 160 × 90 rectangle: red on frame 0, blue up to 11, green on
// the cue frame 12, yellow after it.
const char* const kScene =
    R"({"scene":{"frames":24,"fill_color":"black","width":160,"height":90,"children":[1],"cues":[12]},)"
    R"("nodes":[{"id":1,"kind":"rect","x":0,"y":0,"width":160,"height":90,"z_level":0,)"
    R"("fill_color":{"values":[{"frame":0,"value":"#ff0000","tr":"S"},{"frame":1,"value":"#0000ff","tr":"S"},)"
    R"({"frame":12,"value":"#00ff00","tr":"S"},{"frame":13,"value":"#ffff00","tr":"S"}]},)"
    R"("stroke_color":"","stroke_width":0,"alpha":1}]})";

bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// The centre and four points near the corners of the area, all `colour`.
bool area_is(const Screenshot& s, const WindowGeometry& g, Rgb colour) {
  const int dx = g.width / 10, dy = g.height / 10;
  const int xs[] = {g.x + dx, g.x + g.width / 2, g.x + g.width - 1 - dx};
  const int ys[] = {g.y + dy, g.y + g.height / 2, g.y + g.height - 1 - dy};
  for (int x : xs) {
    for (int y : ys) {
      if (x < 0 || y < 0 || x >= s.width || y >= s.height || !near(s.at(x, y), colour)) return false;
    }
  }
  return true;
}

// The display, the package and the running player with its window.
struct PlayerOnDisplay {
  qm_test::TempDir dir;
  std::optional<qm_test::VirtualDisplay> display;
  qm_test::BackgroundProcess process;  // the player, ended before the display
  std::optional<std::string> window;

  // False (with `why`) when the display cannot be had.
  bool start(std::string& why) {
    display = qm_test::VirtualDisplay::start(1280, 720, dir.path(), why);
    if (!display) return false;
    qm_test::write_file(dir, "scene.json", kScene);
    EXPECT_TRUE(package::write_package({dir / "scene.json"}, 24, dir / "show.qmpkg").ok());
    std::filesystem::create_directory(dir / "tmp");
    process = qm_test::BackgroundProcess::start(
        QM_EXECUTABLE, {"play", dir / "show.qmpkg"},
        {{"DISPLAY", display->name()}, {"TMPDIR", dir / "tmp"}, {"QUILLMOTE_LOG", "warn"}}, dir / "out.log",
        dir / "err.log");
    window = display->wait_for_window("QuillMote Player", 60s);
    EXPECT_TRUE(window) << "no player window; stderr: " << qm_test::read_file(dir / "err.log");
    return true;
  }
};

TEST(PlayWindow, PlaysToTheCueGoesFullScreenAndQuits) {
  PlayerOnDisplay run;
  std::string why;
  if (!run.start(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(run.window);
  auto& display = run.display;
  auto& player = run.process;
  const auto& window = run.window;
  auto& dir = run.dir;

  // Half the screen, showing frame 0.
  auto geometry = display->geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 640);
  EXPECT_EQ(geometry->height, 360);
  const WindowGeometry g = *geometry;
  ASSERT_TRUE(display->wait_for_screen([&](const Screenshot& s) { return area_is(s, g, kRed); }, 30s))
      << "frame 0 (red) not shown";

  ASSERT_TRUE(display->focus(*window, 30s))
      << "the player's window never got the focus: " << display->focus_state();
  ASSERT_EQ(display->xdotool({"key", "Next"}).status, 0);
  // Playing shows blue frames, then stops on the green cue frame; a later
  // picture is still green (frame 13 would be yellow).
  ASSERT_TRUE(display->wait_for_screen([&](const Screenshot& s) { return area_is(s, g, kGreen); }, 30s))
      << "the cue frame (green) not reached";
  auto later = display->screenshot();
  ASSERT_TRUE(later);
  EXPECT_TRUE(area_is(*later, g, kGreen)) << "playback did not stop on the cue frame";

  // F5: borderless full screen, the frame drawn at the screen's size.
  ASSERT_EQ(display->xdotool({"key", "F5"}).status, 0);
  const WindowGeometry screen{0, 0, 1280, 720};
  ASSERT_TRUE(display->wait_for_screen([&](const Screenshot& s) { return area_is(s, screen, kGreen); }, 30s))
      << "full screen not filled";
  geometry = display->geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 720);

  // Escape in full screen leaves it; the player goes on.
  ASSERT_EQ(display->xdotool({"key", "Escape"}).status, 0);
  const auto deadline = qm_test::Clock::now() + 30s;
  while (qm_test::Clock::now() < deadline) {
    geometry = display->geometry(*window);
    if (geometry && geometry->width == 640 && geometry->height == 360) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 640);
  EXPECT_EQ(geometry->height, 360);
  EXPECT_TRUE(player.running()) << "Escape in full screen ended the player";

  // A second Escape ends it.
  ASSERT_EQ(display->xdotool({"key", "Escape"}).status, 0);
  EXPECT_EQ(player.wait_for_exit(30s), std::optional<int>(0));
  EXPECT_EQ(qm_test::read_file(dir / "err.log"), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "the extraction directory stayed";
}

TEST(PlayWindow, ClosingTheWindowEndsThePlayer) {
  PlayerOnDisplay run;
  std::string why;
  if (!run.start(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(run.window);
  // openbox closes the window it holds active on Alt+F4, as a close button
  // would: the window must be that one first.
  ASSERT_TRUE(run.display->focus(*run.window, 30s))
      << "the player's window never got the focus: " << run.display->focus_state();
  ASSERT_EQ(run.display->xdotool({"key", "alt+F4"}).status, 0);
  EXPECT_EQ(run.process.wait_for_exit(30s), std::optional<int>(0))
      << "window " << *run.window << ", " << run.display->focus_state();
  EXPECT_EQ(qm_test::read_file(run.dir / "err.log"), "");
  EXPECT_TRUE(std::filesystem::is_empty(run.dir / "tmp"));
}

}  // namespace
