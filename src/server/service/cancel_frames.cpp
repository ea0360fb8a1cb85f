/*
 * Sets the shared cancel flag and answers 204 at once, without waiting for any range to stop.
 */
#include "server/service/cancel_frames.hpp"

namespace server {

boost::asio::awaitable<http::Response> cancel_frames_handler(AppState state, http::Request&) {
  state.cancel_flag->store(true, std::memory_order_relaxed);
  co_return http::Response::empty(204);
}

}  // namespace server
