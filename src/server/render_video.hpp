#pragma once
// `render-video`: renders every frame into a private temporary directory
// with `render_frames`, encodes them with `encode_video` and removes the
// directory again. Prints "video written to …" on success; on failure
// prints the error and ends the process with status 1.

#include <boost/asio/awaitable.hpp>

#include "server/cli.hpp"

namespace server {

boost::asio::awaitable<void> render_video_command(cli::RenderVideo command);

}  // namespace server
