#pragma once
// The bodies of the three batch commands. Each returns its failure as an
// error value (the command's message without "error: "); the process entry
// prints it and ends with status 1. Success lines that belong to the middle
// of a run ("rendered N frame(s) to DIR" of render-video) are printed here;
// the final line is the caller's.

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "common/result.hpp"
#include "server/render/render_options.hpp"

namespace server {

// `render-png`: the frames of an animation file as PNG files. Returns the
// number of frames rendered.
boost::asio::awaitable<common::Result<std::uint64_t>> render_png_command(RenderPngOptions options);
// `render-video`: an animation file as a video through ffmpeg.
boost::asio::awaitable<common::Status> render_video_command(RenderVideoOptions options);
// `render-pdf`: the frames of an animation file as one PDF. Returns the
// number of pages.
boost::asio::awaitable<common::Result<std::uint64_t>> render_pdf_command(RenderPdfOptions options);

}  // namespace server
