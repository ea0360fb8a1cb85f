#pragma once
// `render-pdf`: the listed frames of an animation file (every frame without
// a list) evaluated one after another on one blocking thread and written as
// one PDF, a page per entry in list order. Nothing is written until the
// whole document is ready, and then it replaces the output file at once, so
// a failing run leaves an existing file as it was.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "server/cli.hpp"
#include "server/render_frames.hpp"

namespace server {

// Prints "rendered N frame(s) to PDF at PATH" on success; on failure prints
// the error and ends the process with status 1.
boost::asio::awaitable<void> render_pdf_command(cli::RenderPdf command);

// The blocking body: clears the image cache, builds every listed frame
// (stopping at the first failure), prunes the layout cache, renders the
// document and replaces the output file with it. The output's directory is
// not created.
common::Status render_pdf_blocking(const engine::Animation& animation, const FrameList& frames,
                                   const std::filesystem::path& output_file);

}  // namespace server
