#pragma once
// GET /ls: the project's file tree in one JSON array, six levels deep,
// directories first, every entry whose name begins with "." left out with
// everything below it. Links are never followed: a link to a directory is
// listed as a file. Names that are not UTF-8 are shown with U+FFFD in place
// of each ill-formed sequence. Nothing here fails: an unlistable directory
// lists as empty, an unreadable entry is skipped.

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"

namespace server {

// 200 "application/json" with the tree of "."; an empty array when the walk
// itself fails.
boost::asio::awaitable<http::Response> ls_handler(AppState state, http::Request& req);

}  // namespace server
