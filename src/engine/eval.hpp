#pragma once
// Evaluating one frame of an animation into the scene the back ends draw.
//
// Any number of threads may evaluate frames of the same `Animation` at once:
// each call keeps its own evaluation state and only reads the animation.
// Texts are measured and pictures sized through `render`'s caches.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_core {
class RenderContext;
}

namespace engine {

// Without a scene index `frame` counts over the whole animation; with one,
// that scene (the last for a larger index) is evaluated at `frame` as given.
// Fails with the first error met; nothing partial is returned.
common::Result<renderer_core::RenderScene> build_scene(renderer_core::RenderContext& render,
                                                       const Animation& animation, std::uint32_t frame,
                                                       std::optional<std::size_t> scene_index = std::nullopt);

}  // namespace engine
