#pragma once
// The subcommands that `async_main` dispatches to, one call each. Every one
// runs on the main thread; on failure it prints its message and ends the
// process itself (status 1), on success it returns and the process ends
// with status 0.

#include <boost/asio/awaitable.hpp>

#include "server/cli.hpp"

namespace server {

// `open`: checks and enters the project, then serves it until killed.
boost::asio::awaitable<void> run_open(cli::Open command);
// `render-png`: the frames of an animation file as PNG files.
boost::asio::awaitable<void> run_render_png(cli::RenderPng command);
// `render-video`: an animation file as a video through ffmpeg; prints
// "video written to …".
boost::asio::awaitable<void> run_render_video(cli::RenderVideo command);
// `render-pdf`: the frames of an animation file as one PDF; prints
// "rendered N frame(s) to PDF at PATH".
boost::asio::awaitable<void> run_render_pdf(cli::RenderPdf command);

}  // namespace server
