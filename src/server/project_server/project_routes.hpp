#pragma once
// The project server's routes on a router: each handler is a plain function
// of the shared state and the request, and runs with its own copy of the
// state. Registering one is one line:
//
//   routes.get("/frame/{n}", frame_handler);
//   routes.put("/file", write_file_handler);
//
//   boost::asio::awaitable<http::Response> frame_handler(AppState state, http::Request& req);

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/http/router.hpp"
#include "server/project_server/app_state.hpp"

namespace server {

using StateHandler = boost::asio::awaitable<http::Response> (*)(AppState state, http::Request& req);
// Answers a request itself, or lets it through (none).
using StateGuard = std::optional<http::Response> (*)(const AppState& state, const http::Request& req);

class ProjectRoutes {
 public:
  ProjectRoutes(http::Router& router, AppState state) : router_(router), state_(std::move(state)) {}

  ProjectRoutes& route(http::Method method, std::string_view pattern, StateHandler handler) {
    router_.route(method, pattern,
                  [state = state_, handler](http::Request& req) { return handler(state, req); });
    return *this;
  }
  ProjectRoutes& get(std::string_view pattern, StateHandler handler) {
    return route(http::Method::Get, pattern, handler);
  }
  ProjectRoutes& put(std::string_view pattern, StateHandler handler) {
    return route(http::Method::Put, pattern, handler);
  }
  ProjectRoutes& post(std::string_view pattern, StateHandler handler) {
    return route(http::Method::Post, pattern, handler);
  }
  // Checks every request that matched a route, before its handler.
  ProjectRoutes& guard(StateGuard guard) {
    router_.guard([state = state_, guard](const http::Request& req) { return guard(state, req); });
    return *this;
  }

 private:
  http::Router& router_;
  AppState state_;
};

}  // namespace server
