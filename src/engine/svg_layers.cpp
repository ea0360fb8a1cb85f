// The layer labels of the image behind an image node.

#include "engine/svg_layers.hpp"

#include "renderer_core/image/image_cache.hpp"

namespace engine {

std::shared_ptr<const LayerLabels> svg_layer_labels(std::string_view path) {
  return renderer_core::image_layer_names(path);
}

}  // namespace engine
