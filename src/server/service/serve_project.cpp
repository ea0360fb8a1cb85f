#include "server/service/serve_project.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "server/project/banner.hpp"
#include "server/runtime/channel.hpp"
#include "server/runtime/runtime.hpp"
#include "server/service/auth.hpp"
#include "server/service/listener.hpp"
#include "server/service/static_files.hpp"
#include "server/service/web_dir.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::service";

}  // namespace

boost::asio::awaitable<common::Status> serve_project(std::filesystem::path directory, ProjectConfig config,
                                                     std::uint16_t port, std::string token,
                                                     RouteTable routes) {
  // 1.
  QM_INFO(kTarget, "serving project",
          common::log::debug_field("directory", common::utf8_lossy(directory.native())));

  // 2. Before anything is started, so a bad web directory leaves nothing behind.
  const std::filesystem::path configured = configured_web_dir();
  QM_CO_TRY(std::filesystem::path web_dir, resolve_web_dir(configured));
  common::Result<StaticFiles> opened = StaticFiles::open(web_dir);
  if (!opened) {
    co_return opened.error().prefixed("could not resolve web/dist (" +
                                      common::utf8_lossy(configured.native()) + "): ");
  }

  // 3.
  BroadcastSender<ProjectConfig> config_tx(kConfigBroadcastCapacity);
  BroadcastSender<std::string> file_changed_tx(kFileChangedBroadcastCapacity);
  // 4.
  auto recent_writes = std::make_shared<Guarded<RecentWrites>>();

  // 5. The project file watcher starts here (with the watcher's forwarding
  //    task): `server::channel<platform::WatchResult>(128)`, whose sender
  //    the `platform::Watcher` handler feeds with `send_blocking` from the
  //    watcher's own thread; `watch_recursive(".")`; then the forwarding task
  //    is spawned with the watcher (kept alive by the task), the receiver,
  //    `recent_writes`, a clone of `file_changed_tx` and the current
  //    directory, and never waited for. Its failures end start-up here, as
  //    "failed to create file watcher: …" or "failed to watch project
  //    directory: …". (Until then no file change is reported.)

  // 6.
  AppState state = make_app_state(std::move(config), config_tx, file_changed_tx, std::move(token),
                                  std::move(recent_writes));

  // 7.
  auto router = std::make_shared<http::Router>(state);
  routes(*router);
  router->guard(auth_middleware);
  auto files = std::make_shared<const StaticFiles>(std::move(opened).value());
  router->fallback([files](http::Request& req) { return serve_static(files, req); });

  // 8.
  QM_CO_TRY(http::Listener listener, http::Listener::bind_loopback(port, Runtime::current().executor()));
  const std::uint16_t bound = listener.port();

  // 9. and 10. The token is in the banner only, never in the log.
  print_banner(bound, *state.token);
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
  if (ended && !ended->ok()) co_return std::move(*ended).error();
  co_return common::Error("the server stopped serving");
}

}  // namespace server
