#pragma once
// The layer labels of the image behind an image node.

#include <memory>
#include <string_view>
#include <vector>

#include "common/shared_str.hpp"

namespace engine {

using LayerLabels = std::vector<common::SharedStr>;

// The labels the renderer's image cache records for the image at `path`;
// an empty list when it has none or cannot be read. Never null.
std::shared_ptr<const LayerLabels> svg_layer_labels(std::string_view path);

}  // namespace engine
