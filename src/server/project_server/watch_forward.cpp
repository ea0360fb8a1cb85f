#include "server/project_server/watch_forward.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/watcher.hpp"
#include "server/runtime/channel.hpp"
#include "server/runtime/runtime.hpp"

namespace server {

namespace {

// The watcher's handler: hands each result over from the watcher's thread,
// waiting while the forwarder is 128 behind; once the forwarder is gone
// the result is dropped.
struct OnWatchEvent {
  ChannelSender<platform::WatchResult> watch_tx;
  void operator()(platform::WatchResult result) { (void)watch_tx.send_blocking(std::move(result)); }
};

// Without "." components (and without the empty name a trailing "/" leaves).
std::filesystem::path without_dots(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const std::filesystem::path& part : path) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

}  // namespace

std::filesystem::path relative_to_project(const std::filesystem::path& path,
                                          const std::filesystem::path& base) {
  if (path.is_relative()) return without_dots(path);
  const std::filesystem::path p = without_dots(path);
  const std::filesystem::path b = without_dots(base);
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (pi == p.end() || *pi != *bi) return path;
  }
  std::filesystem::path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return rest;
}

namespace {

// What the forwarder makes of one path of a creation or modification event:
// none for a directory or an echo of a recent save, else the text to
// broadcast. `project_canonical` is `project_dir` in canonical form (or as
// given when it has none).
std::optional<std::string> changed_file_text(const std::filesystem::path& path, const AppState& state,
                                             const std::filesystem::path& project_dir,
                                             const std::filesystem::path& project_canonical) {
  // The hidden file of a save or an export, until it takes its name, is
  // ours, not the project's: nobody is told of it, whichever process made it.
  if (platform::replacement_owner(path.filename().native())) return std::nullopt;
  std::error_code ec;
  // A path whose metadata cannot be read (gone already) is still reported.
  if (std::filesystem::is_directory(path, ec) && !ec) return std::nullopt;

  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  const bool canonical = !ec;
  if (!canonical) resolved = path;

  if (state.is_save_echo(canonical ? resolved : gone_file_key(path))) return std::nullopt;

  const std::filesystem::path relative =
      relative_to_project(resolved, canonical ? project_canonical : project_dir);
  return common::utf8_lossy(relative.native());
}

// The forwarding task: one watch result at a time, in arrival order, until
// the channel is closed and drained.
boost::asio::awaitable<void> forward_file_changes(ChannelReceiver<platform::WatchResult> watch_rx,
                                                  platform::Watcher watcher,
                                                  std::filesystem::path project_dir, AppState state) {
  // The receiver must go before the watcher whenever this frame is
  // destroyed (at the end, or when the runtime drops the task): closing it
  // releases a watcher thread blocked on a full channel, which the
  // watcher's destructor then joins.
  struct Ends {
    platform::Watcher watcher;
    ChannelReceiver<platform::WatchResult> rx;
  } ends{std::move(watcher), std::move(watch_rx)};

  std::error_code ec;
  std::filesystem::path project_canonical = std::filesystem::canonical(project_dir, ec);
  if (ec) project_canonical = project_dir;

  for (;;) {
    std::optional<platform::WatchResult> got = co_await ends.rx.recv();
    if (!got) co_return;
    if (!got->ok()) continue;
    const platform::WatchEvent& event = **got;
    if (event.kind != platform::WatchKind::Creation && event.kind != platform::WatchKind::Modification)
      continue;
    for (const std::filesystem::path& path : event.paths) {
      std::optional<std::string> text = changed_file_text(path, state, project_dir, project_canonical);
      // With no session subscribed the path reaches nobody.
      if (text) (void)state.send_file_changed(std::move(*text));
    }
  }
}

}  // namespace

boost::asio::awaitable<void> stop_file_watcher(const JoinHandle& watching) {
  watching.cancel();
  (void)co_await watching.join();
}

common::Result<JoinHandle> start_file_watcher(const std::filesystem::path& root,
                                              std::filesystem::path project_dir, AppState state) {
  auto [watch_tx, watch_rx] = channel<platform::WatchResult>(kWatchChannelCapacity);
  common::Result<platform::Watcher> watcher = platform::Watcher::create(OnWatchEvent{std::move(watch_tx)});
  if (!watcher) return watcher.error().prefixed("failed to create file watcher: ");
  if (common::Status watching = watcher->watch_recursive(root); !watching) {
    return watching.error().prefixed("failed to watch project directory: ");
  }
  return spawn_joinable(Runtime::current().executor(),
                        forward_file_changes(std::move(watch_rx), std::move(watcher).value(),
                                             std::move(project_dir), std::move(state)));
}

}  // namespace server
