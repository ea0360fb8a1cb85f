#pragma once
// The process entry of the commands: prepares the main thread, builds the
// runtime and drives the program's body on the main thread. Ends the
// process, with status 0 once the body has returned and the runtime's
// blocking jobs have ended, or as the way out that ended it says.

#include <boost/asio/awaitable.hpp>
#include <functional>

namespace app {

using AsyncMain = std::function<boost::asio::awaitable<void>()>;

[[noreturn]] void process_main(AsyncMain body);

}  // namespace app
