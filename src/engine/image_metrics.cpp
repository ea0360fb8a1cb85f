// Natural image sizes for layouts and node bounds.

#include "engine/image_metrics.hpp"

namespace engine {

// The renderer's image cache is not part of the build yet: no image loads.
std::optional<std::pair<float, float>> image_natural_size(std::string_view) {
  return std::nullopt;
}

}  // namespace engine
