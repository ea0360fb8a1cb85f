#include "server/project_server/serve_project.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "platform/descriptor_limit.hpp"
#include "server/http/listener.hpp"
#include "server/project/banner.hpp"
#include "server/project_server/auth.hpp"
#include "server/project_server/static_files.hpp"
#include "server/project_server/watch_forward.hpp"
#include "server/project_server/web_dir.hpp"
#include "server/runtime/channel.hpp"
#include "server/runtime/runtime.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::service";

}  // namespace

// GCC 12 follows the allocation of this coroutine's frame (Asio's frame
// allocator, aligned_alloc) and its release (free) down different inlined
// paths once the function has this many exits, and reports a mismatch that
// is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<common::Status> serve_project(std::filesystem::path directory, ProjectConfig config,
                                                     std::shared_ptr<renderer_core::RenderContext> render,
                                                     std::uint16_t port, std::string token,
                                                     RouteTable routes) {
  // 1.
  QM_INFO(kTarget, "serving project",
          common::log::debug_field("directory", common::utf8_lossy(directory.native())));
  // Every connection and every pipe of a child process takes a descriptor.
  platform::raise_descriptor_limit();

  // 2. Before anything is started, so a bad web directory leaves nothing behind.
  const std::filesystem::path configured = configured_web_dir();
  QM_CO_TRY(std::filesystem::path web_dir, resolve_web_dir(configured));
  common::Result<StaticFiles> opened = StaticFiles::open(web_dir);
  if (!opened) {
    co_return opened.error().prefixed("could not resolve web/dist (" +
                                      common::utf8_lossy(configured.native()) + "): ");
  }

  // 3., 4. and 6. The state, with its broadcasts and its record of saves;
  //    the watcher takes a copy.
  AppState state(std::move(config), std::move(token), std::move(render));

  // 5. The watcher's results reach the forwarding task through a channel of
  //    128; the task keeps the watcher alive.
  std::error_code cwd_failed;
  std::filesystem::path project_dir = std::filesystem::current_path(cwd_failed);
  if (cwd_failed) project_dir.clear();
  QM_CO_TRY(const JoinHandle watching, start_file_watcher(".", std::move(project_dir), state));

  // 7.
  auto router = std::make_shared<http::Router>();
  ProjectRoutes project_routes(*router, state);
  routes(project_routes);
  project_routes.guard(auth_middleware);
  auto files = std::make_shared<const StaticFiles>(std::move(opened).value());
  router->fallback([files](http::Request& req) { return serve_static(files, req); });

  // 8.
  common::Result<http::Listener> bound_listener =
      http::Listener::bind_loopback(port, Runtime::current().executor());
  if (!bound_listener) {
    co_await stop_file_watcher(watching);
    co_return std::move(bound_listener).error();
  }
  http::Listener listener = std::move(bound_listener).value();
  const std::uint16_t bound = listener.port();

  // 9. and 10. The token is in the banner only, never in the log.
  print_banner(bound, state.token());
  QM_INFO(kTarget, "listening at http://localhost:" + std::to_string(bound) + "/");

  // 11. On the workers; this coroutine (on the main thread) only waits.
  auto ended_channel = channel<common::Status>(1);
  ChannelReceiver<common::Status> ended_rx = std::move(ended_channel.second);
  auto serve = [listener = std::move(listener),
                router = std::shared_ptr<const http::Router>(std::move(router)),
                ended_tx = std::move(ended_channel.first)]() mutable -> boost::asio::awaitable<void> {
    common::Status served = co_await http::serve_http(std::move(listener), router);
    co_await ended_tx.send(std::move(served));
  };
  spawn(std::move(serve));
  std::optional<common::Status> ended = co_await ended_rx.recv();
  common::Error why("the server stopped serving");
  if (ended && !ended->ok()) why = std::move(*ended).error();
  co_await stop_file_watcher(watching);
  co_return why;
}

#pragma GCC diagnostic pop

}  // namespace server
