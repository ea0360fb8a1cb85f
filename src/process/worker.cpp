#include "process/worker.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/os_error.hpp"
#include "platform/pidfd.hpp"

namespace process {

namespace {

// Set up in the forked process before anything else: the signals as a
// process of its own takes them (a Ctrl-C reaches the whole group, and the
// worker ends by it), a death tied to the forking thread's, and none of the
// descriptors it was told to close.
void become_worker(const sigset_t& old_mask, pid_t parent, std::span<const int> close) {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the parent ended before the line above
  for (int fd : close) ::close(fd);
}

}  // namespace

WorkerEnd WorkerEnd::of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return {.signal = WTERMSIG(wait_status), .status = 0};
  if (WIFEXITED(wait_status)) return {.signal = 0, .status = WEXITSTATUS(wait_status)};
  return {.signal = SIGKILL, .status = 0};
}

int WorkerEnd::wait_status() const {
  return signal != 0 ? (signal & 0x7f) : (status & 0xff) << 8;
}

common::Error worker_ended_error(std::string message, const WorkerEnd& end) {
  return common::Error(std::move(message), common::ErrorKind::worker_ended, end.wait_status());
}

WorkerEnd worker_end_of(const common::Error& error) {
  return WorkerEnd::of(error.errnum);
}

void end_as_worker_ended(const WorkerEnd& end) {
  std::fflush(nullptr);
  if (end.signal == 0) ::_exit(end.status);
  if (end.signal == SIGINT || end.signal == SIGTERM) platform::end_as_interrupted(end.signal);
  platform::end_by_signal(end.signal);
}

Worker::Worker(Worker&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      on_interrupt_(std::move(o.on_interrupt_)),
      end_(std::exchange(o.end_, std::nullopt)) {}

Worker& Worker::operator=(Worker&& o) noexcept {
  if (this != &o) {
    end_unreaped();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    on_interrupt_ = std::move(o.on_interrupt_);
    end_ = std::exchange(o.end_, std::nullopt);
  }
  return *this;
}

Worker::~Worker() {
  end_unreaped();
}

void Worker::end_unreaped() {
  if (pid_ <= 0 || end_) return;
  kill();
  (void)wait();
}

bool Worker::continue_if_stopped() {
  if (pid_ <= 0 || end_) return false;
  siginfo_t info{};
  // Reports a stop once, and never an end: the worker stays to be reaped.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG) != 0 || info.si_pid == 0)
    return false;
  (void)platform::pidfd_signal(pidfd_.get(), SIGCONT);
  return true;
}

void Worker::kill() {
  if (pid_ > 0 && !end_) (void)platform::pidfd_signal(pidfd_.get(), SIGKILL);
}

WorkerEnd Worker::wait() {
  if (end_) return *end_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Not ours to reap after all (SIGCHLD ignored reaps by itself): nothing
  // tells how it ended.
  end_ = WorkerEnd::of(r == pid_ ? status : 0);
  on_interrupt_ = {};
  return *end_;
}

common::Result<Worker> fork_worker_running(void (*run)(void*), void* arg, const WorkerOptions& options) {
  std::fflush(nullptr);
  // SIGINT and SIGTERM are held back on this thread while it forks, so that
  // the worker never runs this process's handler before it has reset it
  // (other threads take them meanwhile).
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    become_worker(old_mask, parent, options.close);
    run(arg);
    std::fflush(nullptr);
    ::_exit(0);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) return common::os_error(fork_error);

  Worker worker;
  worker.pid_ = pid;
  // Until it is reaped the number is ours, so the pidfd names this worker.
  worker.pidfd_.reset(platform::pidfd_open(pid));
  if (!worker.pidfd_) {
    const int err = errno;
    ::kill(pid, SIGKILL);
    (void)worker.wait();
    return common::os_error(err);
  }
  worker.on_interrupt_ = platform::InterruptCleanup::kill_child(worker.pidfd_.get());
  if (!worker.on_interrupt_.active()) {
    // The interrupt began (and killed the worker already), or the clean-up
    // could not copy the pidfd, which fails only for want of a descriptor.
    // The worker is killed and reaped as the handle goes.
    if (platform::interrupt_requested()) return common::Error("interrupted", common::ErrorKind::interrupted);
    return common::os_error(EMFILE);
  }
  return worker;
}

common::Result<void*> map_shared_with_workers(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return common::os_error(errno);
  return p;
}

void unmap_shared_with_workers(void* p, std::size_t bytes) {
  ::munmap(p, bytes);
}

}  // namespace process
