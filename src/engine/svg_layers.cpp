// The layer labels of the image behind an image node.

#include "engine/svg_layers.hpp"

namespace engine {

// Until the renderer's image cache is part of the build, no image reports
// layers; every node shares one empty list.
std::shared_ptr<const LayerLabels> svg_layer_labels(std::string_view) {
  static const std::shared_ptr<const LayerLabels> kNone = std::make_shared<const LayerLabels>();
  return kNone;
}

}  // namespace engine
