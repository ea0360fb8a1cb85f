#pragma once
// Evaluating one frame of an animation into the scene the back ends draw.
//
// Any number of threads may evaluate frames of the same `Animation` at once:
// each call keeps its own evaluation state and only reads the animation.
// Texts are measured and pictures sized through `render`'s caches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_core {
class RenderContext;
}

namespace engine {

// What a picture whose module cannot be had (an SVG drawing without the SVG
// module, RenderContext::svg) is to an evaluation that sizes it or reads its
// layers.
enum class MissingModule : std::uint8_t {
  // The frame's error: the first one met fails the evaluation with the
  // module's error (`module_missing`), as the frame's drawing would. For a
  // frame that is drawn next.
  fails_frame,
  // A picture that cannot be read: no size (0 × 0), no layers. For scene
  // trees and a document's pages, whose drawing reports the module itself.
  reads_as_no_picture,
};

// Where an evaluation that reads such a picture as none keeps the first
// module error it so met (when it holds none yet): a command whose run then
// fails otherwise ends as one that could not have the module
// (app/exit.hpp), as its frame would have.
using MissedModule = std::optional<common::Error>;

// Without a scene index `frame` counts over the whole animation; with one,
// that scene (the last for a larger index) is evaluated at `frame` as given.
// Fails with the first error met; nothing partial is returned.
common::Result<renderer_core::RenderScene> build_scene(
    renderer_core::RenderContext& render, const Animation& animation, std::uint32_t frame,
    std::optional<std::size_t> scene_index = std::nullopt,
    MissingModule missing = MissingModule::reads_as_no_picture, MissedModule* missed = nullptr);

}  // namespace engine
