#pragma once
// The HTTP/1.1 transport: the only place that speaks the wire protocol (with
// Boost.Beast). Each connection runs as one coroutine on a strand of its own:
// it reads a request's header, hands the request to the router, writes the
// answer (one writer per connection) and reads the next header while the
// peer keeps the connection alive. A request body is read only when a
// handler asks for it, and at most `http::kBodyLimit` bytes of it; a body
// that nobody read ends the connection after the answer.

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "server/service/router.hpp"

namespace server::http {

// Starts serving `socket` (its executor should be a strand of the runtime)
// and returns at once.
void start_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router);

}  // namespace server::http
