#pragma once
// The text a frame of an animation shows, read from the nodes alone, before
// the frame is evaluated: whether there is any, and the languages its code
// is highlighted in. A batch render prepares fonts and syntax definitions
// from it while its first frames are being evaluated.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/animdef.hpp"

namespace engine {

struct TextUse {
  bool text = false;                   // a text node is shown
  std::vector<std::string> languages;  // of the shown text nodes that highlight; sorted, distinct
};

// The text nodes shown at global `frame` by their own start and end (the
// ranges of their parents are not looked at, so a node may count that an
// enclosing group hides).
TextUse text_use(const Animation& animation, std::uint32_t frame);

}  // namespace engine
