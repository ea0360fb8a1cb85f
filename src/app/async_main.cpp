#include "app/async_main.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "common/log.hpp"
#include "player/play.hpp"
#include "renderer_core/resources.hpp"
#include "server/cli.hpp"
#include "server/commands.hpp"
#include "server/exit.hpp"
#include "server/init.hpp"

namespace app {

namespace {

// The player's window loop must run on the main thread, so `play` is
// called here directly, not awaited through the runtime.
void run_play(const server::cli::Play& command) {
  auto played = player::play_package(command.package, command.lookahead, command.lookback);
  if (!played) server::exit_with_error(played.error().message);
}

boost::asio::awaitable<void> dispatch(server::CliCommand command) {
  using namespace server::cli;
  if (auto* c = std::get_if<Open>(&command)) {
    co_await server::run_open(std::move(*c));
  } else if (auto* c = std::get_if<RenderPng>(&command)) {
    co_await server::run_render_png(std::move(*c));
  } else if (auto* c = std::get_if<RenderVideo>(&command)) {
    co_await server::run_render_video(std::move(*c));
  } else if (auto* c = std::get_if<RenderPdf>(&command)) {
    co_await server::run_render_pdf(std::move(*c));
  } else if (auto* c = std::get_if<Init>(&command)) {
    co_await server::init_project(std::move(c->directory));
  } else if (auto* c = std::get_if<Play>(&command)) {
    run_play(*c);
  }
}

}  // namespace

boost::asio::awaitable<void> async_main() {
  common::log::install(common::log::options_from_env());
  renderer_core::Resources::init();
  server::Args args = server::Args::parse();
  co_await dispatch(std::move(args.subcommand));
}

}  // namespace app
