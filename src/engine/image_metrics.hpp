#pragma once
// What the evaluator asks of the renderer's image cache: an image's natural
// size.

#include <optional>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace renderer_core {
class RenderContext;
}

namespace engine {

// (width, height) of the image at `path`, loaded through the image cache of
// `render`; none when it cannot be read or decoded. Fails with the module's
// error for a drawing whose module cannot be had (EvalContext::picture says
// what that is to an evaluation).
common::Result<std::optional<std::pair<float, float>>> image_natural_size(
    renderer_core::RenderContext& render, std::string_view path);

}  // namespace engine
