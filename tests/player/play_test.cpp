// The `play` entry without a display: the package is loaded (its faults
// reported) before the window is made, a window that cannot be made ends
// the player with SDL's error after "failed to create window: ", and the
// extraction directory is gone afterwards.

#include "player/play.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "package/package_fixtures.hpp"

namespace {

using namespace package_test;

// No display to reach: no X server, no Wayland compositor (its runtime
// directory is private and empty, so nothing answers there either).
class NoDisplay {
 public:
  explicit NoDisplay(const std::string& runtime_dir) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      ::unsetenv(name);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  }
  ~NoDisplay() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PlayPackage, WithoutADisplayTheWindowFailsAndNothingStays) {
  PackageDirs dirs;
  fs::create_directory(dirs / "runtime");
  fs::permissions(dirs / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  NoDisplay no_display(dirs / "runtime");
  dirs.put("pkg.qmpkg",
           test_support::make_zip({{"scenes/s0.json", test_support::bytes_of(scene_json(2, {1}))},
                                   {"qmpackage.json", test_support::bytes_of(manifest_json(1, 24))}}));
  auto played = player::play_package(dirs / "pkg.qmpkg", 30, 30);
  ASSERT_FALSE(played.ok());
  EXPECT_EQ(played.error().message.rfind("failed to create window: ", 0), 0u) << played.error().message;
  EXPECT_GT(played.error().message.size(), std::string("failed to create window: ").size());
  EXPECT_TRUE(fs::is_empty(dirs.tmp()));

  auto missing = player::play_package(dirs / "none.qmpkg", 30, 30);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "cannot open " + (dirs / "none.qmpkg") + ": No such file or directory (os error 2)");
}

}  // namespace
