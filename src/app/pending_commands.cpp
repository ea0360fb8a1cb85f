// Subcommands whose implementation has not landed yet. Each one moves to a
// file of its own when it is built; until then it fails cleanly.

#include "app/commands.hpp"
#include "app/exit.hpp"

namespace app {

boost::asio::awaitable<void> run_open(server::cli::Open) {
  exit_with_error("open is not available yet");
  co_return;
}

}  // namespace app
