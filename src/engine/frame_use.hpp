#pragma once
// What a frame of an animation draws with, read from the nodes alone, before
// the frame is evaluated: text, the languages its code is highlighted in,
// SVG drawings. A batch render prepares fonts, syntax definitions and the
// SVG renderer from it while its first frames are being evaluated.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/animdef.hpp"

namespace engine {

struct FrameUse {
  bool text = false;                   // a text node is shown
  std::vector<std::string> languages;  // of the shown text nodes that highlight; sorted, distinct
  bool svg = false;                    // an image node shown names an SVG file (.svg, .svgz) as a constant
};

// The nodes shown at global `frame` by their own start and end (the ranges
// of their parents are not looked at, so a node may count that an enclosing
// group hides).
FrameUse frame_use(const Animation& animation, std::uint32_t frame);

}  // namespace engine
