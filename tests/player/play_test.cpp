// The `play` entry: the package is loaded (its faults reported) before the
// command fails cleanly while the window is missing, and nothing stays.

#include "player/play.hpp"

#include <gtest/gtest.h>

#include "package_fixtures.hpp"

namespace {

using namespace package_test;

TEST(PlayPackage, LoadsThePackageBeforeFailingCleanly) {
  PackageDirs dirs;
  dirs.put("pkg.qmpkg",
           test_support::make_zip({{"scenes/s0.json", test_support::bytes_of(scene_json(2, {1}))},
                                   {"qmpackage.json", test_support::bytes_of(manifest_json(1, 24))}}));
  auto played = player::play_package(dirs / "pkg.qmpkg", 30, 30);
  ASSERT_FALSE(played.ok());
  EXPECT_EQ(played.error().message, "the player is not available yet");
  EXPECT_TRUE(fs::is_empty(dirs.tmp()));

  auto missing = player::play_package(dirs / "none.qmpkg", 30, 30);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "cannot open " + (dirs / "none.qmpkg") + ": No such file or directory (os error 2)");
}

}  // namespace
