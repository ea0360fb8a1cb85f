// `render-png`: the frames of an animation file as PNG files.

#include "platform/interrupt.hpp"
#include "server/render/batch.hpp"
#include "server/render/render_frames.hpp"
#include "server/render/render_resources.hpp"

namespace server {

boost::asio::awaitable<common::Result<std::uint64_t>> render_png_command(cli::RenderPng command) {
  (void)platform::install_interrupt_cleanup();
  QM_CO_TRY(auto animation, co_await load_animation_file(command.json_path));
  load_command_fonts(command.font_dirs, command.font_aliases);
  co_return co_await render_frames(std::move(animation), std::move(command.output_dir),
                                   std::move(command.frames), command.threads, command.target_resolution,
                                   command.write_tree);
}

}  // namespace server
