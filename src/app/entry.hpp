#pragma once
// The process entry of the commands: prepares the main thread, builds the
// runtime with `worker_threads` workers and drives the program's body on the
// main thread. Ends the process, with status 0 once the body has returned
// and the runtime's blocking jobs have ended, or as the way out that ended
// it says (a runtime that cannot be built: exit.hpp's runtime_failed).

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>

namespace app {

using AsyncMain = std::function<boost::asio::awaitable<void>()>;

[[noreturn]] void process_main(std::size_t worker_threads, AsyncMain body);

}  // namespace app
