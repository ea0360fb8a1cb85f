// The recursive inotify watcher: real file operations in a private
// directory, each check waiting on a deadline for the event it expects.

#include "platform/watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WatchDetail;
using platform::WatchEvent;
using platform::WatchKind;

// Gathers what the watcher delivers; the test thread waits on it.
class Collector {
 public:
  platform::WatchHandler handler() {
    return [this](platform::WatchResult r) {
      std::unique_lock lock(mutex_);
      if (r) {
        events_.push_back(std::move(r).value());
      } else {
        errors_.push_back(r.error().message);
      }
      changed_.notify_all();
      // A test may hold the watcher's thread here to let the kernel's
      // queue overflow.
      changed_.wait(lock, [&] { return !held_; });
    };
  }

  // Waits until `done(events, errors)` holds; false after the deadline.
  template <class F>
  bool wait_until(F done, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_, errors_); });
  }

  bool wait_for(WatchKind kind, const fs::path& path, std::optional<WatchDetail> detail = std::nullopt) {
    return wait_until([&](const std::vector<WatchEvent>& events, const auto&) {
      for (const WatchEvent& e : events) {
        if (e.kind != kind || (detail && e.detail != *detail)) continue;
        for (const fs::path& p : e.paths) {
          if (p == path) return true;
        }
      }
      return false;
    });
  }

  bool wait_for_error() {
    return wait_until([](const auto&, const std::vector<std::string>& errors) { return !errors.empty(); });
  }

  std::vector<WatchEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  std::vector<std::string> errors_;
  bool held_ = false;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A watched temporary project. The collector outlives the watcher, whose
// thread calls it.
struct Watched {
  qm_test::TempDir dir;
  fs::path root = dir.path();
  Collector collector;
  std::optional<platform::Watcher> watcher;

  void start() {
    auto w = platform::Watcher::create(collector.handler());
    ASSERT_TRUE(w.ok()) << w.error().message;
    watcher.emplace(std::move(w).value());
    auto started = watcher->watch_recursive(root);
    ASSERT_TRUE(started.ok()) << started.error().message;
  }
  ~Watched() { watcher.reset(); }
};

TEST(Watcher, AnOutsideWriteIsReportedWithItsPath) {
  Watched w;
  fs::create_directory(w.root / "scenes");
  write_file(w.root / "scenes" / "a.qmpy", "old");
  w.start();
  write_file(w.root / "scenes" / "a.qmpy", "new text");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Modification, w.root / "scenes" / "a.qmpy", WatchDetail::Data));
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Access, w.root / "scenes" / "a.qmpy", WatchDetail::CloseWrite));
  write_file(w.root / "b.txt", "");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "b.txt", WatchDetail::File));
  EXPECT_EQ(w.watcher->watched_directories(), 2u);
  EXPECT_TRUE(w.collector.errors().empty());
}

TEST(Watcher, FilesInNewNestedDirectoriesAreReported) {
  Watched w;
  w.start();
  // Made faster than the watcher can add watches: b, c and f usually exist
  // before a's watch does, and come from listing the new directories.
  fs::create_directories(w.root / "a" / "b" / "c");
  write_file(w.root / "a" / "b" / "c" / "f", "x");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "a", WatchDetail::Directory));
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "a" / "b" / "c", WatchDetail::Directory));
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "a" / "b" / "c" / "f", WatchDetail::File));
  // The deepest one is watched from then on.
  write_file(w.root / "a" / "b" / "c" / "g", "y");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "a" / "b" / "c" / "g"));
  EXPECT_EQ(w.watcher->watched_directories(), 4u);
}

TEST(Watcher, RemovalsHaveTheRemovalKind) {
  Watched w;
  write_file(w.root / "gone.txt", "x");
  fs::create_directory(w.root / "empty");
  w.start();
  fs::remove(w.root / "gone.txt");
  fs::remove(w.root / "empty");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Removal, w.root / "gone.txt", WatchDetail::File));
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Removal, w.root / "empty", WatchDetail::Directory));
  // The removed directory's watch goes with it.
  EXPECT_TRUE(w.collector.wait_until(
      [&](const auto&, const auto&) { return w.watcher->watched_directories() == 1; }));
}

TEST(Watcher, RenamesReportTheirNames) {
  qm_test::TempDir outside;
  Watched w;
  write_file(w.root / "old.txt", "x");
  write_file(w.root / "leaving.txt", "x");
  write_file(fs::path(outside.path()) / "arriving.txt", "x");
  fs::create_directory(w.root / "d1");
  fs::create_directories(fs::path(outside.path()) / "tree" / "inner");
  w.start();

  // Within the tree: one event with the old and the new name.
  fs::rename(w.root / "old.txt", w.root / "new.txt");
  EXPECT_TRUE(w.collector.wait_until([&](const std::vector<WatchEvent>& events, const auto&) {
    for (const WatchEvent& e : events) {
      if (e.kind == WatchKind::Modification && e.detail == WatchDetail::RenameBoth &&
          e.paths == std::vector<fs::path>{w.root / "old.txt", w.root / "new.txt"})
        return true;
    }
    return false;
  }));
  // Out of the tree, and into it.
  fs::rename(w.root / "leaving.txt", fs::path(outside.path()) / "left.txt");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Modification, w.root / "leaving.txt", WatchDetail::RenameFrom));
  fs::rename(fs::path(outside.path()) / "arriving.txt", w.root / "arrived.txt");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Modification, w.root / "arrived.txt", WatchDetail::RenameTo));

  // A renamed directory keeps being watched under its new name.
  fs::rename(w.root / "d1", w.root / "d2");
  write_file(w.root / "d2" / "f", "x");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "d2" / "f"));
  // A directory moved in is watched, and what it holds is reported.
  fs::rename(fs::path(outside.path()) / "tree", w.root / "tree");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "tree" / "inner", WatchDetail::Directory));
  write_file(w.root / "tree" / "inner" / "later", "x");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "tree" / "inner" / "later"));
  EXPECT_EQ(w.watcher->watched_directories(), 4u);  // root, d2, tree, inner
}

TEST(Watcher, NamesThatAreNotUtf8KeepTheirBytes) {
  Watched w;
  w.start();
  const fs::path odd = w.root / std::string(
                                    "bad\xff"
                                    "name.txt");
  write_file(odd, "x");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, odd));
  EXPECT_EQ(common::utf8_lossy(odd.filename().native()), "bad\xef\xbf\xbdname.txt");
}

TEST(Watcher, SymbolicLinksAreNotFollowed) {
  qm_test::TempDir outside;
  Watched w;
  fs::create_directory_symlink(outside.path(), w.root / "link");
  w.start();
  EXPECT_EQ(w.watcher->watched_directories(), 1u);
  write_file(fs::path(outside.path()) / "unseen", "x");
  // Events of one watcher arrive in order: once the marker is seen, an
  // event for the write outside would have come before it.
  write_file(w.root / "marker", "x");
  ASSERT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "marker"));
  for (const WatchEvent& e : w.collector.events()) {
    for (const fs::path& p : e.paths) EXPECT_EQ(p.native().find("unseen"), std::string::npos) << p;
  }
}

TEST(Watcher, StartFailures) {
  qm_test::TempDir dir;
  Collector collector;
  auto w = platform::Watcher::create(collector.handler());
  ASSERT_TRUE(w.ok());
  auto missing = w->watch_recursive(fs::path(dir.path()) / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "cannot watch " + dir.path() + "/missing: No such file or directory (os error 2)");
  write_file(fs::path(dir.path()) / "file", "");
  auto not_dir = w->watch_recursive(fs::path(dir.path()) / "file");
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().message, "cannot watch " + dir.path() + "/file: Not a directory (os error 20)");
  ASSERT_TRUE(w->watch_recursive(dir.path()).ok());
  EXPECT_FALSE(w->watch_recursive(dir.path()).ok());  // one root per watcher
}

TEST(Watcher, RemovingTheRootIsReported) {
  Watched w;
  const fs::path sub = w.root / "sub";
  fs::create_directory(sub);
  Collector collector;
  auto watcher = platform::Watcher::create(collector.handler());
  ASSERT_TRUE(watcher.ok());
  ASSERT_TRUE(watcher->watch_recursive(sub).ok());
  fs::remove(sub);
  EXPECT_TRUE(collector.wait_for(WatchKind::Removal, sub, WatchDetail::Directory));
}

TEST(Watcher, ABurstOfFileCreationsIsDeliveredWhole) {
  constexpr int kFiles = 5000;
  Watched w;
  fs::create_directory(w.root / "burst");
  w.start();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kFiles; ++i) {
    // Two events each (creation, close after writing): 10 000 in all, within
    // the kernel's default queue of 16 384 even if the watcher fell behind.
    const std::string name = (w.root / "burst" / ("f" + std::to_string(i))).native();
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const auto written = std::chrono::steady_clock::now();
  std::set<fs::path> created;
  std::size_t seen = 0;
  const bool all = w.collector.wait_until(
      [&](const std::vector<WatchEvent>& events, const auto&) {
        for (; seen < events.size(); ++seen) {
          if (events[seen].kind == WatchKind::Creation) created.insert(events[seen].paths.at(0));
        }
        return created.size() == kFiles;
      },
      60s);
  const auto drained = std::chrono::steady_clock::now();
  EXPECT_TRUE(all) << created.size() << " of " << kFiles;
  for (const WatchEvent& e : w.collector.events()) EXPECT_NE(e.detail, WatchDetail::Rescan);
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cout << "[ figures  ] " << kFiles << " creations: written in " << ms(written - started)
            << " ms, all delivered " << ms(drained - started) << " ms after the first ("
            << ms(drained - written) << " ms after the last write)\n";
}

// The kernel's queue limit for one inotify instance, or 0 when unknown.
long max_queued_events() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long n = 0;
  in >> n;
  return n;
}

TEST(Watcher, LostEventsAreReportedAndNewDirectoriesStillWatched) {
  const long limit = max_queued_events();
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "queue limit " << limit;
  Watched w;
  fs::create_directory(w.root / "many");
  w.start();
  // Hold the watcher's thread in the handler, then make more events than
  // the kernel queues for it.
  w.collector.hold(true);
  write_file(w.root / "first", "");
  ASSERT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "first"));
  for (long i = 0; i < limit / 2 + 100; ++i) {
    const std::string name = (w.root / "many" / std::to_string(i)).native();
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  fs::create_directories(w.root / "during" / "deep");
  w.collector.hold(false);
  EXPECT_TRUE(w.collector.wait_until([](const std::vector<WatchEvent>& events, const auto&) {
    for (const WatchEvent& e : events) {
      if (e.kind == WatchKind::Other && e.detail == WatchDetail::Rescan) return true;
    }
    return false;
  }));
  // A directory whose creation was lost is watched after the rescan.
  write_file(w.root / "during" / "deep" / "after", "x");
  EXPECT_TRUE(w.collector.wait_for(WatchKind::Creation, w.root / "during" / "deep" / "after"));
}

// In a user namespace of its own a process may lower its inotify watch
// limit without touching the machine's. Runs in a forked child; returns
// "skip: ..." when the namespace cannot be had, else one line per check.
std::string watch_limit_checks() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return std::string("skip: unshare: ") + std::strerror(errno);
  auto put = [](const char* file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.close();
    return !out.fail();
  };
  if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "skip: cannot map the user namespace";
  if (!put("/proc/sys/user/max_inotify_watches", "3")) return "skip: cannot set the watch limit";

  std::string out;
  {
    // While running: the root and one directory take 2 of 3 watches; the
    // third new directory is one too many.
    qm_test::TempDir dir;
    fs::create_directory(fs::path(dir.path()) / "sub");
    Collector collector;
    auto watcher = platform::Watcher::create(collector.handler());
    if (!watcher) return "create failed: " + watcher.error().message;
    if (auto s = watcher->watch_recursive(dir.path()); !s) return "start failed: " + s.error().message;
    fs::create_directory(fs::path(dir.path()) / "new1");
    fs::create_directory(fs::path(dir.path()) / "new2");
    out +=
        collector.wait_for_error() ? "running: " + collector.errors().front() + "\n" : "running: no error\n";
  }
  {
    // At start: four directories do not fit.
    qm_test::TempDir dir;
    for (const char* d : {"a", "b", "c"}) fs::create_directory(fs::path(dir.path()) / d);
    Collector collector;
    auto watcher = platform::Watcher::create(collector.handler());
    if (!watcher) return "create failed: " + watcher.error().message;
    auto s = watcher->watch_recursive(dir.path());
    out += s ? "start: ok\n" : "start: " + s.error().message + "\n";
  }
  return out;
}

TEST(Watcher, RunningOutOfWatchesIsReported) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = watch_limit_checks();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  if (text.starts_with("skip:")) GTEST_SKIP() << text;
  EXPECT_NE(text.find("running: inotify watch limit reached (fs.inotify.max_user_watches): cannot watch "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/new2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("start: inotify watch limit reached (fs.inotify.max_user_watches): cannot watch "),
            std::string::npos)
      << text;
}

}  // namespace
