#pragma once
// Temporary font directories for tests, built from generated fonts.

#include <filesystem>
#include <string>

#include "renderer_core/resources.hpp"
#include "support/temp_dir.hpp"
#include "test_font.hpp"
#include "text_fixtures.hpp"

namespace text_test {

using TempDir = qm_test::TempDir;

// The family every exact-metric layout test uses: boxes of advance 600 and a
// space of 500 on a 1000 em, ascent 800, descent 200, no line gap.
inline constexpr const char* kBoxFamily = "QM Test Box";

// Loads the box font once per process.
inline void load_box_font() {
  static bool done = [] {
    init_resources();
    TempDir dir;
    test_font::write_file(dir / "box.ttf", test_font::make_font({.family = kBoxFamily}));
    test_font::write_file(
        dir / "box-bold.ttf",
        test_font::make_font({.family = kBoxFamily, .subfamily = "Bold", .weight = 700, .advance = 800}));
    renderer_core::load_font_dirs(std::vector<std::filesystem::path>{dir.path()});
    return true;
  }();
  (void)done;
}

}  // namespace text_test
