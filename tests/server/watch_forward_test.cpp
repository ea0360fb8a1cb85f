// The project file watcher's forwarding, with real file operations in a
// temporary project: what reaches the changed-file broadcast, in what form,
// and what does not (directories, removals, the editor's own saves, hidden
// files of saves and exports).

#include "server/project_server/watch_forward.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.hpp"
#include "server/project_server/app_state.hpp"
#include "server/runtime/runtime.hpp"
#include "server/runtime/task.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<server::Runtime> make_runtime(std::size_t workers) {
  auto rt = server::Runtime::build({.worker_threads = workers});
  if (!rt.ok()) throw std::runtime_error(rt.error().message);
  return std::move(rt).value();
}

void write(const fs::path& path, const std::string& text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

class WatchForward : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt); }

  // The forwarding task and the watcher's thread end before the runtime.
  void TearDown() override {
    if (!watching) return;
    watching->cancel();
    auto join = [h = *watching]() -> asio::awaitable<void> { (void)co_await h.join(); };
    std::future<void> joined = asio::co_spawn(rt->executor(), join(), asio::use_future);
    ASSERT_EQ(joined.wait_for(20s), std::future_status::ready) << "the forwarder did not stop";
    watching.reset();  // (its state belongs to the runtime's context)
  }

  // Starts the watcher on `root` (the project directory unless given).
  void start(const fs::path& root = {}) {
    common::Result<server::JoinHandle> started =
        server::start_file_watcher(root.empty() ? project : root, project, state);
    ASSERT_TRUE(started.ok()) << started.error().message;
    watching = std::move(started).value();
  }

  // Every path broadcast until `want` arrives; fails the test at the deadline.
  std::vector<std::string> until(const std::string& want, Clock::duration limit = 20s) {
    std::vector<std::string> got;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      server::BroadcastRecv<std::string> r = rx.try_recv();
      if (r.has_value()) {
        got.push_back(*r.value);
        if (got.back() == want) return got;
        continue;
      }
      if (r.lagged()) ADD_FAILURE() << "lost " << r.skipped << " paths";
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "\"" << want << "\" did not arrive";
        return got;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  // Creates a new empty file (one creation event, nothing else) and takes
  // everything broadcast up to its arrival, so earlier events of a write
  // cannot be taken for later ones.
  std::vector<std::string> settle() {
    const std::string name = "sentinel" + std::to_string(++sentinels);
    const int fd = ::open((project / name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    std::vector<std::string> got = until(name);
    got.pop_back();
    return got;
  }

  static bool has(const std::vector<std::string>& got, const std::string& path) {
    return std::find(got.begin(), got.end(), path) != got.end();
  }

  int sentinels = 0;
  std::optional<server::JoinHandle> watching;
  qm_test::TempDir dir;
  const fs::path project = fs::canonical(dir.path());
  server::AppState state{server::ProjectConfig{}, "t"};
  server::BroadcastReceiver<std::string> rx = state.subscribe_file_changes();
  // Last, so it goes first: the forwarding task and the watcher end with it.
  std::unique_ptr<server::Runtime> rt = make_runtime(2);
};

TEST_F(WatchForward, OutsideChangesArriveRelativeToTheProjectAndDirectoriesNever) {
  fs::create_directory(project / "scenes");
  start();
  write(project / "scenes" / "a.qmpy");
  std::vector<std::string> got = until("scenes/a.qmpy");
  EXPECT_FALSE(has(got, "scenes"));

  // A new directory tree with a file made before its watches existed.
  fs::create_directories(project / "deep" / "er" / "est");
  write(project / "deep" / "er" / "est" / "f.txt");
  got = until("deep/er/est/f.txt");
  for (const char* d : {"deep", "deep/er", "deep/er/est"}) EXPECT_FALSE(has(got, d)) << d;

  // Below a hidden directory too; and a touch of an existing file.
  fs::create_directory(project / ".cache");
  write(project / ".cache" / "c");
  until(".cache/c");
  settle();
  fs::last_write_time(project / "scenes" / "a.qmpy", fs::file_time_type::clock::now() - 1h);
  until("scenes/a.qmpy");

  // A name that is not UTF-8 arrives with U+FFFD in place of the bad byte.
  write(project / "bad\xff.txt");
  until("bad\xEF\xBF\xBD.txt");
}

TEST_F(WatchForward, RemovalsAreNotReported) {
  start();
  write(project / "gone.txt");
  fs::create_directories(project / "d" / "e");
  write(project / "d" / "e" / "f");
  until("d/e/f");
  settle();
  fs::remove(project / "gone.txt");
  fs::remove_all(project / "d");
  EXPECT_EQ(settle(), std::vector<std::string>{}) << "removals were reported";
}

TEST_F(WatchForward, TheEditorsOwnSavesAreNotEchoed) {
  fs::create_directory(project / "scenes");
  start();
  // As PUT /file records a save, before the write, and by a path relative
  // to the current directory as the server's are: under the canonical
  // parent joined with the name. (Recorded a little ahead, so that a slow
  // machine cannot age it past 2 seconds before the events are handled.)
  const fs::path saved = fs::canonical(project / "scenes") / "saved.qmpy";
  const std::string as_sent = fs::relative(saved).native();
  state.record_save(as_sent, Clock::now() + 60s);
  ASSERT_EQ(state.recorded_saves().count(saved), 1u);
  write(saved, "one");
  write(saved, "two");  // any number of events for it
  EXPECT_EQ(settle(), std::vector<std::string>{}) << "the save was echoed";

  // Two seconds after the save it is reported again, and the record purged.
  state.record_save(as_sent, Clock::now() - 2s);
  write(saved, "three");
  until("scenes/saved.qmpy");
  EXPECT_TRUE(state.recorded_saves().empty());
}

TEST_F(WatchForward, HiddenFilesOfSavesAndExportsAreNeverReported) {
  fs::create_directory(project / "exports");
  start();
  // An export's output written as every output is: under its hidden name,
  // then renamed to its own. Only the name itself is reported.
  ASSERT_TRUE(platform::replace_file(project / "exports" / "out.mp4", "video", {.temp_suffix = ".mp4"}).ok());
  std::vector<std::string> got = until("exports/out.mp4");
  const std::vector<std::string> rest = settle();
  got.insert(got.end(), rest.begin(), rest.end());
  for (const std::string& path : got) EXPECT_FALSE(path.find("/.qm-") != std::string::npos) << path;
  // Another process's hidden file is just as hidden; names of another form
  // are files like any other.
  write(project / "exports" / ".qm-4242-7-1.tmp.mp4");
  write(project / "exports" / ".qm-notours.tmp");
  got = until("exports/.qm-notours.tmp");
  EXPECT_FALSE(has(got, "exports/.qm-4242-7-1.tmp.mp4"));
}

TEST_F(WatchForward, ARenameReportsBothNamesInTheWatchersForm) {
  // The server watches "." inside the project, as here.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(project);
  start(".");
  write(project / "old.txt");
  until("old.txt");
  settle();
  fs::rename(project / "old.txt", project / "new.txt");
  std::vector<std::string> got = until("new.txt");
  fs::current_path(old_cwd);
  // The old name, gone already, comes first, made relative all the same.
  EXPECT_EQ(got, (std::vector<std::string>{"old.txt", "new.txt"}));
}

TEST_F(WatchForward, StartUpFailuresSayWhatFailed) {
  const common::Result<server::JoinHandle> missing =
      server::start_file_watcher(project / "missing", project, state);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message.rfind("failed to watch project directory: ", 0), 0u)
      << missing.error().message;
  EXPECT_NE(missing.error().message.find("No such file or directory (os error 2)"), std::string::npos);
}

TEST(RecentWritesPurge, SavesTwoSecondsOldOrOlderGo) {
  const auto now = Clock::now();
  server::RecentWrites w{
      {"/p/fresh", now},    {"/p/almost", now - 2s + 1ns}, {"/p/two", now - 2s},
      {"/p/old", now - 1h}, {"/p/future", now + 5s},
  };
  EXPECT_TRUE(server::purge_and_find(w, "/p/almost", now));
  EXPECT_FALSE(server::purge_and_find(w, "/p/two", now));
  EXPECT_FALSE(server::purge_and_find(w, "/p/other", now));
  std::set<fs::path> left;
  for (const auto& [path, when] : w) left.insert(path);
  EXPECT_EQ(left, (std::set<fs::path>{"/p/fresh", "/p/almost", "/p/future"}));
}

TEST(RelativeToProject, ComponentByComponent) {
  const struct {
    const char* path;
    const char* base;
    const char* want;
  } cases[] = {
      {"/p/proj/scenes/a.qmpy", "/p/proj", "scenes/a.qmpy"},
      {"/p/proj/./scenes/a.qmpy", "/p/proj", "scenes/a.qmpy"},
      {"/p/proj/a", "/p/proj/", "a"},
      {"/p/project/a", "/p/proj", "/p/project/a"},  // not below it: whole
      {"/elsewhere/a", "/p/proj", "/elsewhere/a"},
      {"./scenes/a", "/p/proj", "scenes/a"},  // the watcher's form of "."
      {"./a", "", "a"},                       // no current directory
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::relative_to_project(c.path, c.base), fs::path(c.want)) << c.path << " " << c.base;
  }
}

TEST_F(WatchForward, ABurstOf5000CreationsIsForwardedOrCountedAsLost) {
  constexpr std::size_t kFiles = 5000;
  fs::create_directory(project / "burst");
  start();
  const std::size_t before = qm_test::resident_bytes();
  const auto began = Clock::now();
  std::thread maker([&] {
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string path = (project / "burst" / ("f" + std::to_string(i))).native();
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  });
  std::set<std::string> forwarded;
  std::uint64_t lost = 0;
  std::size_t most = before;
  const auto deadline = Clock::now() + 120s;
  while (forwarded.size() + lost < kFiles && Clock::now() < deadline) {
    server::BroadcastRecv<std::string> r = rx.try_recv();
    if (r.has_value()) {
      EXPECT_EQ(r.value->rfind("burst/f", 0), 0u) << *r.value;
      forwarded.insert(*r.value);
      if (forwarded.size() % 500 == 0) most = std::max(most, qm_test::resident_bytes());
    } else if (r.lagged()) {
      lost += r.skipped;  // the broadcast keeps 16 per receiver
    } else {
      std::this_thread::yield();
    }
  }
  const auto drained = Clock::now() - began;
  maker.join();
  EXPECT_EQ(forwarded.size() + lost, kFiles);
  if (qm_test::kResidentMemoryMeansUse) {
    EXPECT_LT(most - before, 16u << 20) << "resident memory grew by " << (most - before) << " bytes";
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(drained).count();
  std::cout << "[ burst    ] " << kFiles << " creations: " << forwarded.size() << " forwarded, " << lost
            << " lost to the broadcast's lag, drained in " << ms << " ms\n";
  RecordProperty("drain_ms", static_cast<int>(ms));
}

}  // namespace
