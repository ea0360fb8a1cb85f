#include "process/reaper.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/pidfd.hpp"
#include "platform/service_thread.hpp"
#include "process/subreaper_link.hpp"

namespace process {

using platform::InterruptCleanup;
using platform::UniqueFd;

namespace {

// The reaper lives for the rest of the process once a child was handed to
// it; it is never stopped. epoll_ctl from the dropping thread is enough to
// add a child to the set it waits on; a deadline comes with a wake.
class Reaper {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr const char* kThreadName = "child-reaper";

  bool add(pid_t pid, UniqueFd pidfd, InterruptCleanup& interrupt,
           std::optional<Clock::time_point> end_process_tree_by) {
    std::lock_guard lock(mutex_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pidfd.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &ev) != 0) return false;
    const int fd = pidfd.get();
    children_.emplace(fd, Entry{pid, std::move(pidfd), std::move(interrupt), end_process_tree_by});
    // The reaper waits with no limit while it has nothing to end: a
    // deadline sooner than its wait's must wake it.
    if (end_process_tree_by) wake();
    return true;
  }

  bool prepare() {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) return false;
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_.get();
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) == 0;
  }

  void run() {
    epoll_event events[16];
    int timeout = -1;
    for (;;) {
      const int n = ::epoll_wait(epoll_.get(), events, 16, timeout);
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == wake_.get()) {
          std::uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wake_.get(), &count, sizeof count);
          continue;
        }
        auto it = children_.find(events[i].data.fd);
        if (it == children_.end()) continue;
        int status = 0;
        const pid_t r = ::waitpid(it->second.pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;  // not ended after all
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
        children_.erase(it);
      }
      timeout = end_overdue();
    }
  }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return children_.size();
  }

 private:
  struct Entry {
    pid_t pid;
    UniqueFd pidfd;
    InterruptCleanup interrupt;
    std::optional<Clock::time_point> end_process_tree_by;
  };

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  // Ends the trees of the helpers past their time; the time until the next
  // one is due, in milliseconds (-1: none).
  int end_overdue() {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto& [fd, entry] : children_) {
      if (!entry.end_process_tree_by) continue;
      if (*entry.end_process_tree_by <= now) {
        end_process_tree_outright(entry.pid, entry.pidfd.get());
        entry.end_process_tree_by.reset();
      } else if (!next || *entry.end_process_tree_by < *next) {
        next = entry.end_process_tree_by;
      }
    }
    if (!next) return -1;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
  }

  std::mutex mutex_;
  UniqueFd epoll_;
  UniqueFd wake_;
  std::unordered_map<int, Entry> children_;
};

}  // namespace

void reap_when_ended(pid_t pid, UniqueFd pidfd, InterruptCleanup interrupt,
                     std::optional<std::chrono::steady_clock::time_point> end_process_tree_by) noexcept {
  try {
    if (!pidfd) pidfd.reset(platform::pidfd_open(pid));
    common::Result<Reaper*> reaper = platform::service<Reaper>();
    if (pidfd && reaper && *reaper && (*reaper)->add(pid, std::move(pidfd), interrupt, end_process_tree_by))
      return;
  } catch (...) {
  }
  // Without a reaper (none could be started, or this is a worker forked
  // from the process it runs in) the child stays a zombie until the process
  // ends; that is still better than killing it or blocking here.
}

std::size_t children_awaiting_reaping() {
  common::Result<Reaper*> reaper = platform::service<Reaper>();
  return reaper && *reaper ? (*reaper)->pending() : 0;
}

}  // namespace process
