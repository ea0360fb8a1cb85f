#pragma once
// The two exports of a sequence that answer once, with one ExportResult:
// POST /export-pdf (selected frames of every scene script's animation as the
// pages of one PDF) and POST /export-player (the animations as one player
// package). Both replace an earlier output of the same name only once the
// new one is complete.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "engine/animation_fwd.hpp"
#include "server/export/export_request.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"

namespace server::exports {

boost::asio::awaitable<http::Response> export_pdf_handler(AppState state, http::Request& req);
boost::asio::awaitable<http::Response> export_player_handler(AppState state, http::Request& req);

// The frames of one animation that become pages, ascending and distinct,
// counted over the whole animation: each scene's cue frames (and key frames)
// plus the scene's start, or every frame.
std::vector<std::uint32_t> selected_frames(const engine::Animation& animation, FrameSelection selection);

}  // namespace server::exports
