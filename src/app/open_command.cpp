#include "app/commands.hpp"
#include "app/exit.hpp"
#include "app/routes.hpp"
#include "platform/parallel_pool.hpp"
#include "server/project_server/open_project.hpp"

namespace app {

// Serves until the process is killed; returns only to fail.
boost::asio::awaitable<void> run_open(server::cli::Open command) {
  platform::prepare_parallel_pool();  // previews and exports (see commands.hpp)
  common::Status served = co_await server::open_project(
      std::move(command.directory), std::move(command.token), command.port, &add_project_routes);
  exit_with_error(served.ok() ? common::Error("the server stopped serving") : served.error());
}

}  // namespace app
