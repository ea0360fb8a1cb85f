#pragma once
// Noto Color Emoji (support/real_fonts.hpp) registered with the test
// context's fonts once per process, through a directory that holds only
// it: the other fonts of its package's directory would take part in
// fallback too. Its family, for an SVG document's font-family, and text
// it draws.

#include <filesystem>
#include <vector>

#include "support/real_fonts.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"

namespace qm_test {

inline constexpr const char* kEmojiFamily = "Noto Color Emoji";

// Three emoji of it, as UTF-8: U+1F600 GRINNING FACE, U+2615 HOT BEVERAGE
// (an emoji by its variation selector), U+1F44D THUMBS UP SIGN.
inline constexpr const char* kThreeEmoji = "\xF0\x9F\x98\x80\xE2\x98\x95\xEF\xB8\x8F\xF0\x9F\x91\x8D";

inline void load_emoji_font() {
  static const bool done = [] {
    static const TempDir dir;
    std::filesystem::create_symlink(real_font("truetype/noto/NotoColorEmoji.ttf"),
                                    dir / "NotoColorEmoji.ttf");
    fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
    return true;
  }();
  static_cast<void>(done);
}

}  // namespace qm_test
