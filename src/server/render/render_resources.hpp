#pragma once
// What a batch render prepares beside its frames: the extra fonts and
// aliases of the command line, and the warm-up of what its first frame
// needs. (The caches a run empties and trims are the render context's:
// renderer_core/render_context.hpp.)

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/animdef.hpp"
#include "platform/thread.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "server/render/render_options.hpp"

namespace server {

// Prepares, each on a thread of its own, what the first frame of a run
// would otherwise stop for, while the run's frames are being evaluated: the
// fonts when that frame shows text, the syntax highlighter and the
// definitions of the languages it highlights, and the pictures it shows (the
// image files named by constant paths, decoded into the image cache of
// `render`). A frame that needs them before they are ready waits for that
// same work instead of doing it again. The threads are joined when the
// object goes.
//
// It is a prefetch and nothing more: it looks only at what that frame can
// draw, and it neither prints nor ends the run. A module that cannot be
// loaded or a picture that does not decode is dropped here; the frame that
// really needs it reports it as it would have without the warm-up.
class RenderWarmup {
 public:
  RenderWarmup(renderer_core::RenderContext& render, const engine::Animation& animation,
               std::uint32_t first_frame);
  ~RenderWarmup();
  RenderWarmup(const RenderWarmup&) = delete;
  RenderWarmup& operator=(const RenderWarmup&) = delete;

 private:
  std::vector<platform::Thread> threads_;
};

// Loads the font directories (when there are any) into the fonts of
// `render`, then applies the aliases in command-line order, so that the last
// alias given for a generic family wins. Problems are warnings of the
// renderer and never stop the command.
void load_command_fonts(renderer_core::RenderContext& render,
                        const std::vector<std::filesystem::path>& font_dirs,
                        const std::vector<FontAlias>& font_aliases);

}  // namespace server
