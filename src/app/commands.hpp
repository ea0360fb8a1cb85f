#pragma once
// The subcommands that `async_main` dispatches to, one call each. Every one
// runs on the main thread; on failure it prints its message and ends the
// process (status 1), on success it prints its last line and returns, and
// the process ends with status 0.
//
// Only `open` (previews, exports) and `play` (frames rendered ahead) use the
// process-wide data-parallel pool; each sets it up first thing
// (platform::prepare_parallel_pool), and no other command pays for oneTBB's
// start (its allocator library and the search for its helpers).

#include <boost/asio/awaitable.hpp>

#include "server/cli/cli.hpp"

namespace app {

// `open`: checks and enters the project, then serves it until killed.
boost::asio::awaitable<void> run_open(server::cli::Open command);
// `render-png`: prints "rendered N frame(s) to DIR".
boost::asio::awaitable<void> run_render_png(server::cli::RenderPng command);
// `render-video`: prints "video written to …".
boost::asio::awaitable<void> run_render_video(server::cli::RenderVideo command);
// `render-pdf`: prints "rendered N frame(s) to PDF at PATH".
boost::asio::awaitable<void> run_render_pdf(server::cli::RenderPdf command);
// `init`: a new project in a directory.
boost::asio::awaitable<void> run_init(server::cli::Init command);
// `play`: the package player, on the main thread.
void run_play(const server::cli::Play& command);

}  // namespace app
