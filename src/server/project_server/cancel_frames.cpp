/*
 * Answers the cancel request by setting the shared range-cancel flag.
 */
#include "server/project_server/cancel_frames.hpp"

namespace server {

boost::asio::awaitable<http::Response> cancel_frames_handler(AppState state, http::Request&) {
  state.cancel_ranges();
  co_return http::Response::empty(204);
}

}  // namespace server
