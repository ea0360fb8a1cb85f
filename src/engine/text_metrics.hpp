#pragma once
// What the evaluator asks of the renderer's text layout: the size of
// laid-out text blocks and where a span begins inside them. Every top-level
// child of a text node is one block; blocks stack top to bottom.

#include <utility>
#include <vector>

#include "common/color.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_core {
class RenderContext;
}

namespace engine {

// (widest block, sum of the block heights), laid out through `render`.
std::pair<float, float> measure_text_blocks(renderer_core::RenderContext& render,
                                            const std::vector<renderer_core::TextChild>& blocks);

// Where the span `target`, or the first span inside the group `target`,
// begins: the x of its first glyph within its block and the top of that
// block; (0, 0) when no span of it has a glyph.
std::pair<float, float> span_position(renderer_core::RenderContext& render,
                                      const std::vector<renderer_core::TextChild>& blocks,
                                      common::NodeId target);

}  // namespace engine
