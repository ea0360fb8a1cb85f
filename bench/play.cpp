// `play` of the demo at 1920 × 1080 on two cores: the demo's scenes twice
// over without their cue frames (so that playback runs 14 s without a
// stop) as a package made with write_package, played full screen on a
// private 1920 × 1080 Xvfb display with openbox, the player pinned to
// cores 0 and 1 (taskset). Page Down starts playback as soon as the
// full-screen frame is on screen; after 10 s the player is asked to quit
// (SIGINT, which SDL turns into a close request) and prints its counters
// (QUILLMOTE_PLAYER_STATS). Reported: the frames/s the pacing achieved, the
// frames rendered on the event loop (cache misses) in all and more than a
// second after playback started, and the longest stall of the event loop.
// Targets: 24 frames/s held, no miss after the first second, no stall of
// 50 ms or more. Skipped when Xvfb, openbox, xdotool or ImageMagick are
// missing.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "package/write_package.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The demo's scenes twice, every "cues" list emptied.
std::string long_demo() {
  std::string text = read_all(std::filesystem::path(QM_SOURCE_DIR) / "examples/demo/demo.json");
  text = std::regex_replace(text, std::regex(R"re("cues"\s*:\s*\[[^\]]*\])re"), R"("cues": [])");
  const std::string body = text.substr(text.find('[') + 1, text.rfind(']') - text.find('[') - 1);
  return "[" + body + "," + body + "]";
}

std::map<std::string, double> parse_stats(const std::string& err) {
  std::map<std::string, double> out;
  const auto at = err.find("player stats:");
  if (at == std::string::npos) return out;
  std::stringstream line(err.substr(at + 13, err.find('\n', at) - at - 13));
  std::string item;
  while (line >> item) {
    const auto eq = item.find('=');
    if (eq != std::string::npos) out[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
  }
  return out;
}

void BM_play_demo_1080p_two_cores(benchmark::State& state) {
  qm_test::TempDir dir;
  std::string why;
  auto display = qm_test::VirtualDisplay::start(1920, 1080, dir.path(), why);
  if (!display) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto taskset = qm_test::find_program("taskset");
  if (!taskset) {
    state.SkipWithError("taskset is not installed");
    return;
  }
  {
    std::ofstream(dir / "long_demo.json") << long_demo();
    // The demo's picture paths are relative to the source tree.
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(QM_SOURCE_DIR);
    auto written = package::write_package({dir / "long_demo.json"}, 24, dir / "demo.qmpkg");
    std::filesystem::current_path(old_cwd);
    if (!written.ok()) {
      state.SkipWithError(("write_package: " + written.error().message).c_str());
      return;
    }
  }

  std::map<std::string, double> stats;
  for (auto _ : state) {
    auto player = qm_test::BackgroundProcess::start(
        *taskset, {"-c", "0,1", QM_EXECUTABLE, "play", dir / "demo.qmpkg"},
        {{"DISPLAY", display->name()}, {"QUILLMOTE_PLAYER_STATS", "1"}, {"QUILLMOTE_LOG", "warn"}},
        dir / "out.log", dir / "err.log");
    const auto window = display->wait_for_window("QuillMote Player", 60s);
    if (!window) {
      state.SkipWithError("no player window");
      return;
    }
    if (!display->focus(*window, 30s)) {
      state.SkipWithError("the player's window never got the focus");
      return;
    }
    display->xdotool({"key", "F5"});
    // The first frame drawn full screen: the demo's dark background in the
    // screen's bottom right corner, which the half-size window leaves black.
    const bool full = display
                          ->wait_for_screen(
                              [](const qm_test::Screenshot& s) {
                                const qm_test::Rgb c = s.at(s.width - 2, s.height - 2);
                                return c.r + c.g + c.b > 0;
                              },
                              30s)
                          .has_value();
    if (!full) {
      state.SkipWithError("full screen not reached");
      return;
    }
    display->xdotool({"key", "Next"});
    std::this_thread::sleep_for(10s);  // the measured playback
    ::kill(player.pid(), SIGINT);
    const auto status = player.wait_for_exit(60s);
    if (status != std::optional<int>(0)) {
      state.SkipWithError("the player did not end with status 0");
      return;
    }
    stats = parse_stats(read_all(dir / "err.log"));
  }
  state.counters["fps"] = stats["fps"];
  state.counters["presented"] = stats["presented"];
  state.counters["misses"] = stats["misses"];
  state.counters["misses_after_1s"] = stats["late_misses"];
  state.counters["longest_stall_ms"] = stats["longest_stall_ms"];
  state.counters["stall_after_1s_ms"] = stats["longest_late_stall_ms"];
}
BENCHMARK(BM_play_demo_1080p_two_cores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
