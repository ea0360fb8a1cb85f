#pragma once
// The HTTP/1.1 transport: the only place that speaks the wire protocol (with
// Boost.Beast). Each connection runs as one coroutine on a strand of its own:
// it reads a request's header, hands the request to the router, writes the
// answer (one writer per connection) and reads the next header while the
// peer keeps the connection alive. A request body is read only when a
// handler asks for it, and at most `http::kBodyLimit` bytes of it; a body
// that nobody read ends the connection after the answer.
//
// A request must name its host in one `Host` field (HTTP/1.1 always, any
// version at most once), else it is answered 400 and the connection is
// closed. A target in absolute form ("http://host/path?query") is taken by
// its path and query, as the origin form ("/path?query") would be.
//
// A body must come with a length or in the chunked coding alone: any other
// transfer coding is answered 501 (400 when `chunked` is repeated or the
// list is empty), and the connection is closed, since where that body ends
// is unknown.
//
// A connection holds its descriptor only while its peer takes part: it is
// closed, without an answer, when a request head is not whole within
// `ConnectionLimits::head` of the connection's start or of the end of the
// previous answer (a silent connection and a head sent slowly alike), and
// when a write of an answer or a read of a body makes no progress for
// `ConnectionLimits::stall`. A write progresses while the peer takes bytes
// from the socket's send queue, however few at a time, and its bound runs
// from the last time the peer took any (peer_progress.hpp). No bound runs
// while a handler works, nor between the events of a stream, nor once a
// connection has been handed over by an upgrade. While a handler works,
// the request's `client_gone` is set as soon as the peer resets the
// connection, or is found to have closed its socket: when the peer's
// stream ends, the first bytes of the answer, the same for every status,
// are written at once, which a closed socket answers with a reset. A peer
// that has only closed its sending side still reads, and gets its answer,
// byte for byte as any other.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "server/http/router.hpp"

namespace server::http {

struct ConnectionLimits {
  std::chrono::milliseconds head{std::chrono::seconds(30)};
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

// Starts serving `socket` (its executor should be a strand of the runtime)
// and returns at once.
void start_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                      ConnectionLimits limits = {});

}  // namespace server::http
