#pragma once
// A route table: a route is a method, a path pattern and a handler of the
// request; registering one is one line:
//
//   router.get("/items/{n}", item_handler);
//   router.put("/text", text_handler);
//
//   boost::asio::awaitable<http::Response> item_handler(http::Request& req);
//
// (The project server binds its state into its handlers:
// project_server/project_routes.hpp.)
//
// Dispatch, for every request:
// 1. A path that no route pattern matches goes to the fallback (the static
//    web files), which no guard covers.
// 2. A matching path without a route for the request's method is answered
//    405 with an `Allow` header, before the guard. A GET route also serves
//    HEAD (the transport leaves the body out).
// 3. The guard (the token check) may answer the request itself.
// 4. Otherwise the route's handler runs.
//
// Patterns are literal segments and `{name}` segments, each of which matches
// one non-empty segment of the path as it was sent (still percent-encoded);
// a trailing "/" is a segment of its own, so "/ls/" does not match "/ls".
// The router never logs: request targets carry the access token.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::http {

using Handler = std::function<boost::asio::awaitable<Response>(Request& req)>;
// Answers a request itself, or lets it through (none).
using Guard = std::function<std::optional<Response>(const Request& req)>;
using Fallback = std::function<boost::asio::awaitable<Response>(Request& req)>;

class Router {
 public:
  Router();

  Router& route(Method method, std::string_view pattern, Handler handler);
  Router& get(std::string_view pattern, Handler handler) { return route(Method::Get, pattern, handler); }
  Router& put(std::string_view pattern, Handler handler) { return route(Method::Put, pattern, handler); }
  Router& post(std::string_view pattern, Handler handler) { return route(Method::Post, pattern, handler); }

  // Checks every request that matched a route, before its handler.
  Router& guard(Guard guard);
  // Answers every request whose path matches no route (default: 404).
  Router& fallback(Fallback fallback);

  boost::asio::awaitable<Response> dispatch(Request& req) const;

 private:
  struct Segment {
    std::string text;
    bool param = false;  // `text` is the parameter's name
  };
  struct Route {
    Method method;
    std::vector<Segment> segments;
    Handler handler;
  };

  // Fills `req->params` (when given) if the pattern matches.
  static bool matches(const Route& route, std::string_view path, Request* req);
  static std::string allow_header(const std::vector<const Route*>& same_path);

  std::vector<Route> routes_;
  Guard guard_;
  Fallback fallback_;
};

}  // namespace server::http
