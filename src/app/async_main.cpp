#include "app/async_main.hpp"

#include <utility>
#include <variant>

#include "app/commands.hpp"
#include "app/launch.hpp"
#include "common/log.hpp"
#include "renderer_core/resources.hpp"
#include "server/cli/cli.hpp"

namespace app {

namespace {

// The process's arguments; prints and ends the process on help or a usage
// error.
server::Args parse_command_line() {
  auto outcome = server::Args::try_parse(server::process_args());
  if (auto* args = std::get_if<server::Args>(&outcome)) return std::move(*args);
  answer_parse_exit(std::get<server::ParseExit>(outcome));
}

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
    run_play(*c);
  }
}

}  // namespace

boost::asio::awaitable<void> async_main() {
  common::log::install(common::log::options_from_env());
  renderer_core::Resources::init();
  server::Args args = parse_command_line();
  co_await dispatch(std::move(args.subcommand));
}

}  // namespace app
