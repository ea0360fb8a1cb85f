#pragma once
// Drawing one evaluated scene into pixels with cairo image surfaces, with the
// layouts and pictures of a render context. Every entry point is a pure
// function of its inputs and may run on many threads at once (each call owns
// its cairo contexts).

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "renderer_core/scene/scene.hpp"
#include "renderer_raster/pixmap.hpp"

namespace renderer_raster {

// The scene at scale s, in a pixmap of the scaled scene size (each side
// rounded, at least 1). Fails with "invalid scene dimensions" when the
// scaled size is too large, and with the module's error (`module_missing`,
// RenderContext::svg and ::syntax) when it draws code or a drawing whose
// module `render` cannot have: the first such node's, once every node is
// drawn.
[[nodiscard]] common::Result<Pixmap> render_scene(renderer_core::RenderContext& render,
                                                  const renderer_core::RenderScene& scene, float scale);

// The scene scaled to fit width x height, centred on opaque black (returned
// as render_scene gives it when it fills the target exactly). Fails as
// render_scene for a scene beyond the pixmap budget at its own size (it is
// rendered before it is fitted); otherwise with "invalid target resolution"
// when the target is zero-sized or beyond the budget (pixmap_size_ok), or
// makes the scaled scene so.
[[nodiscard]] common::Result<Pixmap> render_scene_fit(renderer_core::RenderContext& render,
                                                      const renderer_core::RenderScene& scene,
                                                      std::uint32_t width, std::uint32_t height);

// The bytes of the frame pixmaps `render_scene` (at `scale`) and
// `render_scene_fit` (into width x height, the scaled scene included when it
// does not fill the target) allocate; 0 when they would fail on the size.
// Offscreens of clipped groups and translucent pictures come on top.
[[nodiscard]] std::uint64_t scene_pixmap_bytes(const renderer_core::RenderScene& scene, float scale);
[[nodiscard]] std::uint64_t fit_pixmap_bytes(const renderer_core::RenderScene& scene, std::uint32_t width,
                                             std::uint32_t height);

// render_scene_fit as 0RGB words (R << 16 | G << 8 | B of the premultiplied
// pixels, top byte 0) written into `out`; only the first min(out.size(),
// pixel count) words are written.
[[nodiscard]] common::Status render_scene_to_u32(renderer_core::RenderContext& render,
                                                 const renderer_core::RenderScene& scene, std::uint32_t width,
                                                 std::uint32_t height, std::span<std::uint32_t> out);

}  // namespace renderer_raster
