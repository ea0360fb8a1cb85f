#pragma once
// The whole HTTP exchange as the transport and the taker of an upgrade see
// it: the request and the response (request.hpp, response.hpp: what route
// handlers include) and the connection handed over by an upgrade, which
// carries the socket and so the weight of Asio's networking headers.

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::http {

// A connection taken over from HTTP after an upgrade (the WebSocket route):
// the socket (its executor is the connection's strand), the request that
// asked for the upgrade and any bytes the transport had read past its
// header. Nothing has been written in answer yet: the taker writes the
// handshake itself.
struct UpgradedConnection {
  boost::asio::ip::tcp::socket socket;
  Request request;
  std::string buffered;
};

}  // namespace server::http
