/*
 * Runs each subcommand and turns its result into the process's outcome. The render and init
 * runners await their server call and print one success line. On an error they leave through
 * exit.hpp, whose calls do not return. Play runs synchronously after the parallel pool is
 * prepared.
 */
#include "app/commands.hpp"

#include <string>

#include "app/exit.hpp"
#include "platform/console.hpp"
#include "platform/parallel_pool.hpp"
#include "player/play.hpp"
#include "server/project/init.hpp"
#include "server/render/batch.hpp"
#include "server/render/render_frames.hpp"

namespace app {

boost::asio::awaitable<void> run_render_png(server::cli::RenderPng command) {
  // Copied before the command is moved into the render call, because the success line still needs
  // the directory.
  const std::filesystem::path output_dir = command.output_dir;
  common::Result<std::uint64_t> rendered = co_await server::render_png_command(std::move(command));
  if (!rendered) exit_with_error(rendered.error());
  platform::print_out(server::frames_rendered_line(*rendered, output_dir));
}

boost::asio::awaitable<void> run_render_video(server::cli::RenderVideo command) {
  // The output path is read for the same reason, before the command is moved away.
  const std::string shown = command.output_file.native();
  common::Status encoded = co_await server::render_video_command(std::move(command));
  if (!encoded) exit_with_error(encoded.error());
  platform::print_out("video written to " + shown + "\n");
}

boost::asio::awaitable<void> run_render_pdf(server::cli::RenderPdf command) {
  const std::string shown = command.output_file.native();
  common::Result<std::uint64_t> pages = co_await server::render_pdf_command(std::move(command));
  if (!pages) exit_with_error(pages.error());
  platform::print_out("rendered " + std::to_string(*pages) + " frame(s) to PDF at " + shown + "\n");
}

boost::asio::awaitable<void> run_init(server::cli::Init command) {
  common::Status made = co_await server::init_project(std::move(command.directory));
  // Init prints its own error line rather than using exit_with_error, then exits with the failure
  // status.
  if (!made) {
    platform::print_err(server::init_error_line(made.error().message));
    exit_now(kExitFailure);
  }
}

// The player's window loop must run on the main thread, so `play` is
// called here directly, not awaited through the runtime.
void run_play(const server::cli::Play& command) {
  platform::prepare_parallel_pool();  // the frames rendered ahead (see commands.hpp)
  auto played = player::play_package(command.package, command.lookahead, command.lookback);
  if (!played) exit_with_error(played.error());
}

}  // namespace app
