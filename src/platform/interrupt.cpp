#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "common/os_error.hpp"
#include "platform/file_io.hpp"
#include "platform/fork_holds.hpp"
#include "platform/pidfd.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

namespace {

// How long the clean-up waits for a child it ended to be gone before it
// removes what the child may still be writing.
constexpr auto kChildGrace = std::chrono::seconds(2);
// A directory that workers still write into while it is removed is tried
// again this many times.
constexpr int kRemoveAttempts = 50;

struct ChildEntry {
  UniqueFd pidfd;
  int signal = SIGKILL;
  // For a child that stands for more than itself (end_child): its pid, and
  // what ends it when it is not gone in time.
  pid_t pid = -1;
  void (*overdue)(pid_t, int) = nullptr;
};
// A directory whose hidden replacement files of processes gone are removed.
struct StaleReplacements {
  std::filesystem::path dir;
};
using Entry = std::variant<std::filesystem::path, ChildEntry, StaleReplacements>;

class Registry;
Registry* g_registry = nullptr;

class Registry {
 public:
  static Registry& get() {
    static Registry* r = [] {
      auto* made = new Registry();  // never destroyed: the clean-up may run during exit
      // Held across a fork, so that a child that writes files (a frame
      // worker) never finds it held by a thread it has not.
      g_registry = made;
      hold_across_fork({.before = [] { g_registry->mutex_.lock(); },
                        .in_parent = [] { g_registry->mutex_.unlock(); },
                        .in_child = [] { g_registry->mutex_.unlock(); }});
      return made;
    }();
    return *r;
  }

  // 0 when the interrupt began already: the caller cleans up at once.
  std::uint64_t add(Entry entry) {
    std::lock_guard lock(mutex_);
    if (closed_) return 0;
    const std::uint64_t id = ++next_;
    entries_.emplace(id, std::move(entry));
    return id;
  }

  void remove(std::uint64_t id) {
    Entry gone;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      gone = std::move(it->second);
      entries_.erase(it);
    }
  }

  // Closes the registry and hands over everything in it, oldest first.
  std::vector<Entry> close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::vector<Entry> out;
    out.reserve(entries_.size());
    for (auto& [id, entry] : entries_) out.push_back(std::move(entry));
    entries_.clear();
    return out;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 0;
  bool closed_ = false;
};

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};
// The fork generation that installed the handlers (fork_holds.hpp): in a
// process forked from it the clean-up's thread is not there.
constexpr std::uint64_t kNotInstalled = UINT64_MAX;
std::atomic<std::uint64_t> g_installed_in{kNotInstalled};
int g_signal_pipe[2] = {-1, -1};
std::mutex g_done_mutex;
std::condition_variable g_done_cv;
bool g_done = false;

void signal_now(const ChildEntry& child) {
  if (pidfd_signal(child.pidfd.get(), child.signal) != 0) return;  // ended and reaped already
  // A helper its tree stopped would not act on it.
  if (child.overdue != nullptr) (void)pidfd_signal(child.pidfd.get(), SIGCONT);
}

// Waits until the child has ended or the deadline has passed; one still
// there then that stands for more than itself is ended as it asked.
void wait_gone(const ChildEntry& child, std::chrono::steady_clock::time_point deadline) {
  // The pidfd turns readable once the child has ended.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{child.pidfd.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (r > 0 || (r < 0 && errno != EINTR)) return;
    if (r == 0) break;
  }
  if (child.overdue != nullptr) child.overdue(child.pid, child.pidfd.get());
}

void kill_now(const ChildEntry& child, std::chrono::steady_clock::time_point deadline) {
  signal_now(child);
  wait_gone(child, deadline);
}

void remove_now(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void clean_up(std::vector<Entry> entries) {
  // Children first: they may still be writing into what goes next. All
  // are signalled before the first is waited for.
  const auto deadline = std::chrono::steady_clock::now() + kChildGrace;
  for (const Entry& e : entries) {
    if (const auto* child = std::get_if<ChildEntry>(&e)) signal_now(*child);
  }
  for (const Entry& e : entries) {
    if (const auto* child = std::get_if<ChildEntry>(&e)) wait_gone(*child, deadline);
  }
  // Newest first, so that files go before the directories they were made in.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (const auto* path = std::get_if<std::filesystem::path>(&*it)) remove_now(*path);
    if (const auto* stale = std::get_if<StaleReplacements>(&*it)) (void)remove_stale_replacements(stale->dir);
  }
}

extern "C" void on_interrupt(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void watch_signals() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing to watch
  }
  g_signal.store(byte, std::memory_order_relaxed);
  g_interrupted.store(true, std::memory_order_release);
  clean_up(Registry::get().close());
  {
    std::lock_guard lock(g_done_mutex);
    g_done = true;
  }
  g_done_cv.notify_all();
  end_by_signal(byte);
}

}  // namespace

InterruptCleanup& InterruptCleanup::operator=(InterruptCleanup&& o) noexcept {
  if (this != &o) {
    if (id_) Registry::get().remove(id_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

InterruptCleanup::~InterruptCleanup() {
  if (id_) Registry::get().remove(id_);
}

InterruptCleanup InterruptCleanup::remove_path(std::filesystem::path path) {
  const std::uint64_t id = Registry::get().add(path);
  if (id == 0) remove_now(path);
  return InterruptCleanup(id);
}

InterruptCleanup InterruptCleanup::remove_stale_replacements(std::filesystem::path dir) {
  const std::uint64_t id = Registry::get().add(StaleReplacements{dir});
  if (id == 0) (void)platform::remove_stale_replacements(dir);
  return InterruptCleanup(id);
}

namespace {

std::uint64_t register_child(int pidfd, int signal, pid_t pid, void (*overdue)(pid_t, int)) {
  const int dup = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return 0;
  const std::uint64_t id = Registry::get().add(ChildEntry{UniqueFd(dup), signal, pid, overdue});
  if (id == 0) {
    // The registry took nothing: the interrupt is under way.
    ChildEntry child{UniqueFd(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0)), signal, pid, overdue};
    if (child.pidfd) kill_now(child, std::chrono::steady_clock::now() + kChildGrace);
  }
  return id;
}

}  // namespace

InterruptCleanup InterruptCleanup::kill_child(int pidfd, int signal) {
  return InterruptCleanup(register_child(pidfd, signal, -1, nullptr));
}

InterruptCleanup InterruptCleanup::end_child(pid_t pid, int pidfd, int signal, void (*overdue)(pid_t, int)) {
  return InterruptCleanup(register_child(pidfd, signal, pid, overdue));
}

common::Status install_interrupt_cleanup() {
  static std::mutex mutex;
  static bool installed = false;
  std::lock_guard lock(mutex);
  if (installed) return {};
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return common::os_error(errno);
  QM_TRY(Thread watcher, start_thread("interrupts", [] { watch_signals(); }));
  watcher.detach();
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) {
    if (::sigaction(sig, &sa, nullptr) != 0) return common::os_error(errno);
  }
  installed = true;
  g_installed_in.store(fork_generation(), std::memory_order_release);
  return {};
}

bool interrupt_requested() {
  return g_interrupted.load(std::memory_order_relaxed);
}

void end_if_interrupted() {
  if (!g_interrupted.load(std::memory_order_acquire)) return;
  std::unique_lock lock(g_done_mutex);
  g_done_cv.wait(lock, [] { return g_done; });
  lock.unlock();
  end_by_signal(g_signal.load(std::memory_order_relaxed));
}

void end_as_interrupted(int sig) {
  if (g_installed_in.load(std::memory_order_acquire) == fork_generation()) {
    on_interrupt(sig);  // as the handler does: the clean-up's thread takes it from here
    std::unique_lock lock(g_done_mutex);
    g_done_cv.wait(lock, [] { return g_done; });
    lock.unlock();
    end_by_signal(g_signal.load(std::memory_order_relaxed));
  }
  end_by_signal(sig);
}

void end_by_signal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Only when the signal could not end the process.
  ::_exit(128 + sig);
}

std::size_t interrupt_cleanup_entries() {
  return Registry::get().size();
}

}  // namespace platform
