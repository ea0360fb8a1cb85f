#pragma once
// GET /ws: the editor's live connection. Behind the token check like every
// route of the table; the handler checks the upgrade request itself, in
// this order, and refuses it with a plain-text answer:
//
//   405 "Request method must be `GET`"                         (HEAD reaches the handler)
//   400 "Connection header did not include 'upgrade'"
//   400 "`Upgrade` header did not include 'websocket'"
//   400 "`Sec-WebSocket-Version` header did not include '13'"
//   400 "`Sec-WebSocket-Key` header missing"
//   400 "`Sec-WebSocket-Key` header is not 16 bytes in Base64"
//
// Otherwise the connection is handed over: the handshake is answered (101)
// and `handle_socket` serves it until it ends. A connection that breaks
// before the handshake is answered starts no session.

#include <boost/asio/awaitable.hpp>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/live/run_hook.hpp"
#include "server/project_server/app_state.hpp"

namespace server {

boost::asio::awaitable<http::Response> ws_handler(AppState state, http::Request& req);

// ws_handler with the run task to start for each run request.
http::Response ws_upgrade(AppState state, const http::Request& req, RunPython run_python);

}  // namespace server
