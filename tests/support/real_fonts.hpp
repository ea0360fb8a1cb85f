#pragma once
// Fonts of Debian's packages (fonts-noto-color-emoji, fonts-noto-core,
// fonts-noto-cjk, fonts-inter), fetched for the tests by
// scripts/test_fonts.sh into the build tree and never installed: a test
// that uses one registers it (a font directory) or hands it to fontconfig
// itself. The test programs' fetch_test_fonts fixture makes them present.
//
//   load_dirs({qm_test::real_font("truetype/noto/NotoColorEmoji.ttf").parent_path()});

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace qm_test {

// The fonts tree: the packages' usr/share/fonts.
inline std::filesystem::path real_fonts_dir() {
  return QM_TEST_FONTS_DIR;
}

// A font file of the tree by its path below it. A missing file fails the
// test that asks (the path is still returned).
inline std::filesystem::path real_font(std::string_view relative) {
  std::filesystem::path p = real_fonts_dir() / relative;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) ADD_FAILURE() << "no such test font: " << p;
  return p;
}

}  // namespace qm_test
