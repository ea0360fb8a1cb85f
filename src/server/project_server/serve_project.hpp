#pragma once
// The project server behind `open`. Called with the project directory
// already the current directory, it starts up in this order: the log line
// "serving project"; the web directory resolved; the shared state (with its
// two broadcast channels and no save recorded); the file watcher; the
// router (every route of `routes` behind the token check, the static web
// files as the fallback outside it); the listener on 127.0.0.1:`port`; the
// banner with the port actually bound; the log line "listening at
// http://localhost:PORT/". Then it serves until the process ends.
//
// It completes only on a start-up failure (before the banner), with the
// message to print after "error: ".

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "server/project/config.hpp"
#include "server/project_server/project_routes.hpp"

namespace server {

// Adds the server's routes, in registration order.
using RouteTable = void (*)(ProjectRoutes& routes);

// `directory` as typed on the command line, for the log only; `render` the
// server's render context, its fonts loaded for `config`.
boost::asio::awaitable<common::Status> serve_project(std::filesystem::path directory, ProjectConfig config,
                                                     std::shared_ptr<renderer_core::RenderContext> render,
                                                     std::uint16_t port, std::string token,
                                                     RouteTable routes);

}  // namespace server
