#pragma once
// What the evaluator asks of the renderer's image cache: an image's natural
// size.

#include <optional>
#include <string_view>
#include <utility>

namespace renderer_core {
class RenderContext;
}

namespace engine {

// (width, height) of the image at `path`, loaded through the image cache of
// `render`; none when it cannot be read or decoded.
std::optional<std::pair<float, float>> image_natural_size(renderer_core::RenderContext& render,
                                                          std::string_view path);

}  // namespace engine
