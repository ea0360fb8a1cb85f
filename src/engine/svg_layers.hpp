#pragma once
// The layer labels of the image behind an image node.

#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/shared_str.hpp"

namespace renderer_core {
class RenderContext;
}

namespace engine {

using LayerLabels = std::vector<common::SharedStr>;

// The labels the image cache of `render` records for the image at `path`;
// an empty list when it has none or cannot be read. Never null. Fails with
// the module's error for a drawing whose module cannot be had
// (EvalContext::picture says what that is to an evaluation).
common::Result<std::shared_ptr<const LayerLabels>> svg_layer_labels(renderer_core::RenderContext& render,
                                                                    std::string_view path);

}  // namespace engine
