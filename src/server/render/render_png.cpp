// `render-png`: the frames of an animation file as PNG files.

#include "platform/interrupt.hpp"
#include "renderer_core/render_context.hpp"
#include "server/render/batch.hpp"
#include "server/render/render_frames.hpp"
#include "server/render/render_resources.hpp"

namespace server {

// Returns the number of frames rendered, or the first failure of loading or rendering as an error
// value, which the batch commands turn into status 1.
boost::asio::awaitable<common::Result<std::uint64_t>> render_png_command(RenderPngOptions options) {
  (void)platform::install_interrupt_cleanup();
  QM_CO_TRY(auto animation, co_await load_animation_file(options.json_path));
  auto render = std::make_shared<renderer_core::RenderContext>();
  // The fonts and aliases must be in the context before `render_frames` takes it, so that every
  // frame draws with them.
  load_command_fonts(*render, options.font_dirs, options.font_aliases);
  co_return co_await render_frames(std::move(render), std::move(animation), std::move(options.output_dir),
                                   std::move(options.frames), options.threads, options.target_resolution,
                                   options.write_scene_tree);
}

}  // namespace server
