#pragma once
// `open`: checks that the directory is a project, loads its configuration
// and fonts, makes it the current directory, settles the access token and
// serves the project. Completes only when it fails, with the message to
// print after "error: " (the process then ends with status 1).

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "server/cli/cli.hpp"
#include "server/service/serve_project.hpp"

namespace server {

boost::asio::awaitable<common::Status> open_project(cli::Open command, RouteTable routes);

}  // namespace server
