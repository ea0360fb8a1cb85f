// `render-png`: the frames of an animation file as PNG files.

#include "server/commands.hpp"
#include "server/render_frames.hpp"
#include "server/render_resources.hpp"

namespace server {

boost::asio::awaitable<void> run_render_png(cli::RenderPng command) {
  auto animation = co_await load_animation_file(command.json_path);
  load_command_fonts(command.font_dirs, command.font_aliases);
  co_await render_frames(std::move(animation), std::move(command.output_dir), std::move(command.frames),
                         command.threads, command.target_resolution, command.write_tree);
}

}  // namespace server
