#include "platform/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                IN_ONLYDIR;

// The kernel queues the two halves of a rename one after the other, but a
// read may fall between them: this long the watcher waits for the second
// half before it takes the first as a move out of the tree.
constexpr int kRenamePairWaitMs = 20;

constexpr std::size_t kReadBuffer = 64 * 1024;

WatchEvent make_event(WatchKind kind, WatchDetail detail, std::vector<fs::path> paths) {
  WatchEvent ev;
  ev.kind = kind;
  ev.detail = detail;
  ev.paths = std::move(paths);
  return ev;
}

// Whether `p` is `prefix` or lies below it.
bool within(const fs::path& p, const fs::path& prefix) {
  const std::string& s = p.native();
  const std::string& pre = prefix.native();
  if (!s.starts_with(pre)) return false;
  return s.size() == pre.size() || s[pre.size()] == '/' || (!pre.empty() && pre.back() == '/');
}

}  // namespace

std::string_view watch_kind_name(WatchKind kind) {
  switch (kind) {
    case WatchKind::Any:
      return "any";
    case WatchKind::Access:
      return "access";
    case WatchKind::Creation:
      return "creation";
    case WatchKind::Modification:
      return "modification";
    case WatchKind::Removal:
      return "removal";
    case WatchKind::Other:
      return "other";
  }
  return "other";
}

struct Watcher::Impl {
  UniqueFd inotify;
  UniqueFd wake;  // eventfd: written to stop the thread
  WatchHandler handler;
  Thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> dir_count{0};

  // Touched by `watch_recursive` before the thread starts, then only by the
  // thread.
  fs::path root;
  int root_wd = -1;
  std::unordered_map<int, fs::path> dirs;
  std::vector<common::Error> startup_errors;
  bool on_thread = false;
  bool limit_reached = false;  // in the current walk
  struct PendingMove {
    std::uint32_t cookie;
    fs::path path;
    bool is_dir;
  };
  std::optional<PendingMove> pending_move;

  void deliver(WatchResult result) {
    try {
      handler(std::move(result));
    } catch (...) {
      // A handler that throws loses that one result, not the watcher.
    }
  }

  void report_error(common::Error error) {
    if (on_thread) {
      deliver(std::move(error));
    } else {
      startup_errors.push_back(std::move(error));
    }
  }

  void update_count() { dir_count.store(dirs.size(), std::memory_order_relaxed); }

  // Rewrites the watched paths at or below `from` to lie below `to`.
  void move_paths(const fs::path& from, const fs::path& to) {
    for (auto& [wd, p] : dirs) {
      if (!within(p, from)) continue;
      p = fs::path(to.native() + p.native().substr(from.native().size()));
    }
  }

  // Drops the watches at or below `dir` (moved out of the tree).
  void unwatch(const fs::path& dir) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (within(it->second, dir)) {
        ::inotify_rm_watch(inotify.get(), it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
    update_count();
  }

  enum class Added { New, Known, Gone, Failed };

  // Watches `dir`. `Gone` when it vanished or is no directory (any more);
  // `Failed` with the error reported (or returned for the root).
  Added add_watch(const fs::path& dir, bool is_root, common::Error* root_error) {
    const std::uint32_t mask = kMask | (is_root ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(inotify.get(), dir.c_str(), mask);
    if (wd < 0) {
      const int err = errno;
      if (!is_root && (err == ENOENT || err == ENOTDIR)) return Added::Gone;
      if (err == ENOSPC) limit_reached = true;
      common::Error error =
          err == ENOSPC
              ? common::Error("inotify watch limit reached (fs.inotify.max_user_watches): cannot watch " +
                              common::utf8_lossy(dir.native()))
              : common::Error("cannot watch " + common::utf8_lossy(dir.native()) + ": " +
                              common::os_error_text(err));
      if (root_error) {
        *root_error = std::move(error);
      } else {
        report_error(std::move(error));
      }
      return Added::Failed;
    }
    auto [it, inserted] = dirs.try_emplace(wd, dir);
    if (!inserted && it->second != dir) {
      // The directory was moved without our seeing both halves of the
      // rename: what lies below it moved too.
      const fs::path old = it->second;
      move_paths(old, dir);
      it->second = dir;
    }
    update_count();
    if (is_root) root_wd = wd;
    return inserted ? Added::New : Added::Known;
  }

  // Calls `fn(name, is_dir)` for each entry of `dir`; symbolic links are
  // not directories here.
  template <class Fn>
  void list(const fs::path& dir, bool is_root, Fn fn) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      const int err = errno;
      if (err != ENOENT && err != ENOTDIR && err != ELOOP)
        report_error(common::Error("cannot list " + common::utf8_lossy(dir.native()) + ": " +
                                   common::os_error_text(err)));
      return;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    while (dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      fn(name, is_dir);
    }
    ::closedir(d);
  }

  // Watches `start` and every directory below it. With `report`, what a
  // directory watched only now holds is reported as creations (it may have
  // been made before the watch existed). Returns false when `start` could
  // not be watched, or when the watch limit was reached (the walk stops
  // there: every further directory would fail the same way).
  bool walk(const fs::path& start, bool report, bool start_is_root = false,
            common::Error* root_error = nullptr) {
    std::vector<std::pair<fs::path, bool>> todo;  // path, is the root
    todo.emplace_back(start, start_is_root);
    limit_reached = false;
    while (!todo.empty() && !stopping.load(std::memory_order_relaxed)) {
      // Named variables, not a structured binding: the lambda below captures
      // them, which clang before 16 does not allow for bindings.
      const fs::path dir = std::move(todo.back().first);
      const bool is_root = todo.back().second;
      todo.pop_back();
      const Added added = add_watch(dir, is_root, is_root ? root_error : nullptr);
      if (added == Added::Failed && (is_root || limit_reached)) return false;
      if (added == Added::Failed || added == Added::Gone) continue;
      // A directory watched before is walked too (after lost events, a new
      // one may lie below it), but its entries are not news.
      const bool tell = report && added == Added::New;
      list(dir, is_root, [&](std::string_view name, bool is_dir) {
        fs::path child = dir / fs::path(std::string(name));
        if (tell)
          deliver(
              make_event(WatchKind::Creation, is_dir ? WatchDetail::Directory : WatchDetail::File, {child}));
        if (is_dir) todo.emplace_back(std::move(child), false);
      });
    }
    return true;
  }

  void flush_pending_move() {
    if (!pending_move) return;
    PendingMove moved = std::move(*pending_move);
    pending_move.reset();
    if (moved.is_dir) unwatch(moved.path);
    deliver(make_event(WatchKind::Modification, WatchDetail::RenameFrom, {std::move(moved.path)}));
  }

  void handle(int wd, std::uint32_t mask, std::uint32_t cookie, std::string_view name) {
    if (mask & IN_Q_OVERFLOW) {
      flush_pending_move();
      deliver(make_event(WatchKind::Other, WatchDetail::Rescan, {}));
      // Directories made while events were lost would stay unwatched.
      walk(root, true, true, nullptr);
      return;
    }
    if (pending_move && !((mask & IN_MOVED_TO) && cookie == pending_move->cookie)) flush_pending_move();
    auto it = dirs.find(wd);
    if (it == dirs.end()) return;  // a watch removed already
    if (mask & IN_IGNORED) {
      dirs.erase(it);
      if (wd == root_wd) root_wd = -1;
      update_count();
      return;
    }
    const fs::path dir = it->second;
    fs::path path = name.empty() ? dir : dir / fs::path(std::string(name));
    const bool is_dir = (mask & IN_ISDIR) != 0;
    const WatchDetail file_kind = is_dir ? WatchDetail::Directory : WatchDetail::File;

    if (mask & IN_MOVED_FROM) {
      pending_move = PendingMove{cookie, std::move(path), is_dir};
    } else if (mask & IN_MOVED_TO) {
      if (pending_move) {
        fs::path from = std::move(pending_move->path);
        pending_move.reset();
        if (is_dir) move_paths(from, path);
        deliver(make_event(WatchKind::Modification, WatchDetail::RenameBoth, {std::move(from), path}));
      } else {
        deliver(make_event(WatchKind::Modification, WatchDetail::RenameTo, {path}));
        if (is_dir) walk(path, true);
      }
    } else if (mask & IN_CREATE) {
      deliver(make_event(WatchKind::Creation, file_kind, {path}));
      if (is_dir) walk(path, true);
    } else if (mask & IN_MODIFY) {
      deliver(make_event(WatchKind::Modification, WatchDetail::Data, {std::move(path)}));
    } else if (mask & IN_ATTRIB) {
      deliver(make_event(WatchKind::Modification, WatchDetail::Metadata, {std::move(path)}));
    } else if (mask & IN_CLOSE_WRITE) {
      deliver(make_event(WatchKind::Access, WatchDetail::CloseWrite, {std::move(path)}));
    } else if (mask & IN_DELETE) {
      deliver(make_event(WatchKind::Removal, file_kind, {std::move(path)}));
    } else if (mask & IN_DELETE_SELF) {
      // Below the root the parent's IN_DELETE has told of it already.
      if (wd == root_wd) deliver(make_event(WatchKind::Removal, WatchDetail::Directory, {dir}));
    } else if (mask & IN_MOVE_SELF) {
      if (wd == root_wd) deliver(make_event(WatchKind::Other, WatchDetail::None, {dir}));
    }
  }

  void run() {
    on_thread = true;
    for (common::Error& e : startup_errors) deliver(std::move(e));
    startup_errors.clear();
    std::vector<char> buffer(kReadBuffer);
    while (!stopping.load()) {
      pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, pending_move ? kRenamePairWaitMs : -1);
      if (stopping.load() || (n > 0 && fds[1].revents)) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        deliver(common::Error("file watcher stopped: " + common::os_error_text(errno)));
        break;
      }
      if (n == 0) {
        flush_pending_move();
        continue;
      }
      for (;;) {
        const ssize_t len = ::read(inotify.get(), buffer.data(), buffer.size());
        if (len < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN) {
            deliver(common::Error("file watcher stopped: " + common::os_error_text(errno)));
            stopping.store(true);
          }
          break;
        }
        for (ssize_t off = 0; off < len && !stopping.load(std::memory_order_relaxed);) {
          inotify_event ev;
          std::memcpy(&ev, buffer.data() + off, sizeof ev);
          const char* name = buffer.data() + off + sizeof ev;
          handle(ev.wd, ev.mask, ev.cookie, std::string_view(name, ::strnlen(name, ev.len)));
          off += static_cast<ssize_t>(sizeof ev + ev.len);
        }
        if (stopping.load()) break;
      }
    }
  }

  void stop() {
    stopping.store(true);
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
    if (!thread.joinable()) return;
    if (thread.is_current()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

Watcher::Watcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&& o) noexcept {
  if (this != &o) {
    if (impl_) impl_->stop();
    impl_ = std::move(o.impl_);
  }
  return *this;
}

Watcher::~Watcher() {
  if (impl_) impl_->stop();
}

common::Result<Watcher> Watcher::create(WatchHandler handler) {
  auto impl = std::make_shared<Impl>();
  impl->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!impl->inotify) return common::os_error(errno);
  impl->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!impl->wake) return common::os_error(errno);
  impl->handler = std::move(handler);
  return Watcher(std::move(impl));
}

common::Status Watcher::watch_recursive(const fs::path& root) {
  if (!impl_) return common::Error("no file watcher");
  if (impl_->root_wd >= 0 || impl_->thread.joinable()) return common::Error("already watching a directory");
  impl_->root = root;
  common::Error root_error;
  if (!impl_->walk(root, false, true, &root_error)) {
    if (!impl_->limit_reached || !root_error.message.empty()) return root_error;
    // Watching only part of the tree would miss changes without a word.
    return std::move(impl_->startup_errors.back());
  }
  QM_TRY(impl_->thread, start_thread("file-watcher", [impl = impl_] { impl->run(); }));
  return {};
}

std::size_t Watcher::watched_directories() const {
  return impl_ ? impl_->dir_count.load(std::memory_order_relaxed) : 0;
}

}  // namespace platform
