#pragma once
// `open`: checks that the directory is a project, loads its configuration
// and fonts, makes it the current directory, settles the access token and
// serves the project. Completes only when it fails, with the message to
// print after "error: " (the process then ends with status 1).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "server/project_server/serve_project.hpp"

namespace server {

// `token` none: a new random one.
boost::asio::awaitable<common::Status> open_project(std::filesystem::path directory,
                                                    std::optional<std::string> token, std::uint16_t port,
                                                    RouteTable routes);

}  // namespace server
