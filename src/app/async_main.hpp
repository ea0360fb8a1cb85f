#pragma once

#include <boost/asio/awaitable.hpp>

namespace app {

// The program's body, run on the main thread: logging, the rendering
// resources, the command line, then exactly one subcommand.
boost::asio::awaitable<void> async_main();

}  // namespace app
