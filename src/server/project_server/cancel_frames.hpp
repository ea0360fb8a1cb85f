#pragma once
// POST /cancel-frames: stops every frame range in progress. The flag stays
// set until the next GET /frames clears it.

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"

namespace server {

// Sets the cancel flag; 204 with an empty body, always.
boost::asio::awaitable<http::Response> cancel_frames_handler(AppState state, http::Request& req);

}  // namespace server
