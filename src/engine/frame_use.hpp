#pragma once
// What a frame of an animation draws with, read from the nodes alone, before
// the frame is evaluated: text, the languages its code is highlighted in,
// image files, and how many nodes it draws. A batch render prepares fonts
// and syntax definitions and decodes the pictures from it while its first
// frames are being evaluated, and weighs its frames by the nodes they draw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/animdef.hpp"

namespace engine {

struct FrameUse {
  bool text = false;                   // a text node is shown
  std::vector<std::string> languages;  // of the shown text nodes that highlight; sorted, distinct
  std::vector<std::string> images;     // the paths of the shown image nodes that name one as a constant;
                                       // sorted, distinct
  std::size_t drawn = 0;               // the shown nodes that draw: rects, ellipses, paths, texts and images
};

// The nodes that global `frame` can draw: those reached from the scene's
// children through the groups shown, each shown by its own start and end.
// Nodes that no shown group lists, and those of hidden groups, do not
// count; what only the frame's evaluation tells (a clip, a zero alpha, a
// path computed by an expression) is not looked at.
FrameUse frame_use(const Animation& animation, std::uint32_t frame);

}  // namespace engine
