#pragma once
// The process entry shared by the executable's `main`: prepares the main
// thread, builds the runtime and drives the program's body on the main
// thread. Returns the process status (0) when the body returns; every other
// way out ends the process itself.

#include <boost/asio/awaitable.hpp>

namespace app {

using AsyncMain = boost::asio::awaitable<void> (*)();

int process_main(int argc, char** argv, AsyncMain body);

}  // namespace app
