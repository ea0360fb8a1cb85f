#include "platform/child_reaper.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/thread.hpp"

namespace platform {

namespace {

// The reaper lives for the rest of the process once a child was handed to
// it; it is never stopped, so it never needs to be woken: epoll_ctl from
// the dropping thread is enough to add a child to the set it waits on.
class Reaper {
 public:
  static Reaper* get() {
    static Reaper* instance = [] {
      auto* r = new Reaper;
      if (!r->start()) {
        delete r;
        return static_cast<Reaper*>(nullptr);
      }
      return r;
    }();
    return instance;
  }

  bool add(pid_t pid, UniqueFd pidfd, InterruptCleanup& interrupt) {
    std::lock_guard lock(mutex_);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pidfd.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &ev) != 0) return false;
    const int fd = pidfd.get();
    children_.emplace(fd, Entry{pid, std::move(pidfd), std::move(interrupt)});
    return true;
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
  };

  bool start() {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) return false;
    // It lives as long as the process.
    auto thread = start_thread("child-reaper", [this] { run(); });
    if (!thread) return false;
    thread->detach();
    return true;
  }

  void run() {
    // Signals are for the threads that expect them.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    epoll_event events[16];
    for (;;) {
      const int n = ::epoll_wait(epoll_.get(), events, 16, -1);
      if (n < 0) continue;  // EINTR
      std::lock_guard lock(mutex_);
      for (int i = 0; i < n; ++i) {
        auto it = children_.find(events[i].data.fd);
        if (it == children_.end()) continue;
        int status = 0;
        const pid_t r = ::waitpid(it->second.pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;  // not ended after all
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
        children_.erase(it);
      }
    }
  }

  std::mutex mutex_;
  UniqueFd epoll_;
  std::unordered_map<int, Entry> children_;
};

}  // namespace

void reap_when_ended(pid_t pid, UniqueFd pidfd, InterruptCleanup interrupt) noexcept {
  try {
    if (!pidfd) pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    Reaper* reaper = Reaper::get();
    if (pidfd && reaper && reaper->add(pid, std::move(pidfd), interrupt)) return;
  } catch (...) {
  }
  // Without a reaper the child stays a zombie until the process ends;
  // that is still better than killing it or blocking here.
}

std::size_t children_awaiting_reaping() {
  Reaper* reaper = Reaper::get();
  return reaper ? reaper->pending() : 0;
}

}  // namespace platform
