// Text measurement for natural sizes and span offsets.

#include "engine/text_metrics.hpp"

namespace engine {

// The renderer's text layout is not part of the build yet: text has no
// extent until it is.
std::pair<float, float> measure_text_blocks(const std::vector<renderer_core::TextChild>&) {
  return {0.0f, 0.0f};
}

std::pair<float, float> span_position(const std::vector<renderer_core::TextChild>&, common::NodeId) {
  return {0.0f, 0.0f};
}

}  // namespace engine
