#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/cli/cli.hpp"

namespace app {

// The program's body, run on the main thread: logging, the rendering
// resources, then exactly one subcommand, as the launch read it.
boost::asio::awaitable<void> async_main(server::Args args);

}  // namespace app
