/*
 * Sets up logging from the environment, then takes the parsed subcommand out of the command
 * variant and hands it to its runner in commands.hpp. Each runner is awaited except play, which is
 * a plain call.
 */
#include "app/async_main.hpp"

#include <utility>
#include <variant>

#include "app/commands.hpp"
#include "common/log.hpp"
#include "server/cli/cli.hpp"

namespace app {

namespace {

boost::asio::awaitable<void> dispatch(server::CliCommand command) {
  using namespace server::cli;
  if (auto* c = std::get_if<Open>(&command)) {
    co_await run_open(std::move(*c));
  } else if (auto* c = std::get_if<RenderPng>(&command)) {
    co_await run_render_png(std::move(*c));
  } else if (auto* c = std::get_if<RenderVideo>(&command)) {
    co_await run_render_video(std::move(*c));
  } else if (auto* c = std::get_if<RenderPdf>(&command)) {
    co_await run_render_pdf(std::move(*c));
  } else if (auto* c = std::get_if<Init>(&command)) {
    co_await run_init(std::move(*c));
  } else if (auto* c = std::get_if<Play>(&command)) {
    // A plain call, not awaited: play runs to its end on this thread before dispatch finishes.
    run_play(*c);
  }
}

}  // namespace

boost::asio::awaitable<void> async_main(server::Args args) {
  common::log::install(common::log::options_from_env());
  co_await dispatch(std::move(args.subcommand));
}

}  // namespace app
