// `play` end to end: the package is read and checked, its faults reported
// on standard error with status 1; until the window exists a good package
// ends the same way, and no extraction directory stays behind.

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

  struct Case {
    const char* package;
    const char* err;
  } cases[] = {
      {"good.qmpkg", "error: the player is not available yet\n"},
      {"bad.qmpkg", "error: entry not found: qmpackage.json\n"},
  };
  for (const Case& c : cases) {
    const auto r = qm_test::run_quillmote({"play", c.package}, {{"TMPDIR", dir / "tmp"}}, dir.path());
    EXPECT_EQ(r.status, 1) << c.package;
    EXPECT_EQ(r.out, "") << c.package;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << c.package;
  }
}

}  // namespace
