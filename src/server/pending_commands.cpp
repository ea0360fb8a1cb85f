// Subcommands whose implementation has not landed yet. Each one moves to a
// file of its own when it is built; until then it fails cleanly.

#include "server/commands.hpp"
#include "server/exit.hpp"

namespace server {

boost::asio::awaitable<void> run_open(cli::Open) {
  exit_with_error("open is not available yet");
  co_return;
}

}  // namespace server
