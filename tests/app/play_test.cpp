// `play` end to end without a display: the package is read and checked,
// its faults reported on standard error with status 1; a good package then
// fails to make its window, with SDL's error after "error: failed to create
// window: " and status 1, never a crash, and no extraction directory stays
// behind. (tests/app/play_window_test.cpp plays in a real window.)

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace {

using test_support::bytes_of;

TEST(PlayCommand, ReadsThePackageFirst) {
  qm_test::TempDir dir;
  std::filesystem::create_directory(dir / "tmp");
  const std::string scene =
      R"({"scene":{"frames":3,"fill_color":"black","width":8,"height":8,"children":[],"cues":[1]},"nodes":[]})";
  const auto good = test_support::make_zip(
      {{"scenes/s0.json", bytes_of(scene)},
       {"qmpackage.json", bytes_of(R"({"scenes":["scenes/s0.json"],"fps":24,"image_map":{}})")}});
  qm_test::write_file(dir, "good.qmpkg", std::string(good.begin(), good.end()));
  const auto bad = test_support::make_zip({{"scenes/s0.json", bytes_of(scene)}});
  qm_test::write_file(dir, "bad.qmpkg", std::string(bad.begin(), bad.end()));

  // No X server, no Wayland compositor (an empty private runtime directory).
  std::filesystem::create_directory(dir / "runtime");
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const qm_test::EnvChanges no_display{{"TMPDIR", dir / "tmp"},
                                       {"DISPLAY", std::nullopt},
                                       {"WAYLAND_DISPLAY", std::nullopt},
                                       {"SDL_VIDEODRIVER", std::nullopt},
                                       {"XDG_RUNTIME_DIR", dir / "runtime"}};

  const auto refused = qm_test::run_quillmote({"play", "bad.qmpkg"}, no_display, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: entry not found: qmpackage.json\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));

  const auto played = qm_test::run_quillmote({"play", "good.qmpkg"}, no_display, dir.path());
  EXPECT_EQ(played.signal, 0);
  EXPECT_EQ(played.status, 1);
  EXPECT_EQ(played.out, "");
  const std::string prefix = "error: failed to create window: ";
  EXPECT_EQ(played.err.rfind(prefix, 0), 0u) << played.err;
  EXPECT_GT(played.err.size(), prefix.size() + 1) << "SDL's error text follows";
  EXPECT_EQ(played.err.find('\n'), played.err.size() - 1) << "one line: " << played.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

}  // namespace
