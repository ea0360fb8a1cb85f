#pragma once
// A recursive file-system watcher on inotify. It watches a directory and
// every directory below it (those created or moved in later included) and
// hands each result, an event or an error, to a handler on a thread of its
// own, in the order observed.
//
//   auto watcher = platform::Watcher::create([&](platform::WatchResult r) { channel.send(r); });
//   if (!watcher) return watcher.error().prefixed("failed to create file watcher: ");
//   if (auto s = watcher->watch_recursive("."); !s) return s.error().prefixed("failed to watch project
//   directory: ");
//
// The handler may block (the watcher then waits, and the kernel queues what
// happens meanwhile, up to its own limit; an overflow is reported as an
// `Other` event with the `Rescan` detail, after which every directory is
// looked at again so none goes unwatched). Paths are the watched root as
// given joined with the names below it, byte for byte (not necessarily
// UTF-8). Symbolic links are reported but never followed below the root.
//
// A directory that appears after its parent was watched is watched at once
// and then listed: what it already holds (files created in it before its
// own watch existed, such as `mkdir -p a/b/c && touch a/b/c/f`) is
// reported as creations, directories below it likewise. A file may then be
// reported twice; it is never missed.
//
// Running out of inotify watches (fs.inotify.max_user_watches) is an error
// result for each directory that could not be watched, or a failure of
// `watch_recursive` while it sets up the first watches.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace platform {

enum class WatchKind { Any, Access, Creation, Modification, Removal, Other };

// The finer kind, which a caller may ignore.
enum class WatchDetail {
  None,
  File,        // Creation, Removal: not a directory
  Directory,   // Creation, Removal
  Data,        // Modification: contents written
  Metadata,    // Modification: permissions, times, links
  CloseWrite,  // Access: a file open for writing was closed
  RenameFrom,  // Modification: renamed away, the new name is outside the tree
  RenameTo,    // Modification: renamed here from outside the tree
  RenameBoth,  // Modification: renamed within the tree; paths are old, new
  Rescan,      // Other: events were lost (kernel queue overflow)
};

struct WatchEvent {
  WatchKind kind = WatchKind::Any;
  WatchDetail detail = WatchDetail::None;
  std::vector<std::filesystem::path> paths;
};

using WatchResult = common::Result<WatchEvent>;
using WatchHandler = std::function<void(WatchResult)>;

std::string_view watch_kind_name(WatchKind kind);

class Watcher {
 public:
  // An inotify instance whose results will go to `handler`. Fails with the
  // system's text (for example when the limit of inotify instances is
  // reached).
  static common::Result<Watcher> create(WatchHandler handler);

  // Watches `root` and every directory below it, then starts the watcher's
  // thread. Fails when `root` cannot be watched (it does not exist, is not a
  // directory), when the watch limit is reached, or when the thread cannot
  // start; other directories below it that cannot be watched are reported
  // as error results from the thread. Called once.
  common::Status watch_recursive(const std::filesystem::path& root);

  // Stops the thread (after the handler's current call returns) and closes
  // the inotify instance. Destroying the watcher from within its handler is
  // allowed: the thread then ends after that call.
  ~Watcher();
  Watcher(Watcher&&) noexcept;
  Watcher& operator=(Watcher&&) noexcept;

  // The number of directories watched now (for tests and diagnostics; only
  // exact while the thread is idle).
  std::size_t watched_directories() const;

  struct Impl;

 private:
  explicit Watcher(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
