// Workers forked from this process: how one is set up, how its end is
// told and carried up as a failure, that one that stops is continued, that
// a dropped one is killed and reaped, that it shares what is made for it,
// that a spawn in it fails at once, and that a process ends as its worker
// ended.

#include "process/worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/interrupt.hpp"
#include "process/child.hpp"
#include "support/eventually.hpp"

namespace {

using process::WorkerEnd;

void no_core_file() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

extern "C" void ignore_signal(int) {}

bool takes_default_action(int sig) {
  struct sigaction now {};
  return ::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

// In the worker: a process of its own, a child of this one, SIGINT and
// SIGTERM at their default actions whatever this process does with them,
// SIGKILL as its death with the forking thread, and the descriptors it was
// told to close closed (the others kept).
TEST(Worker, IsSetUpAsAProcessOfItsOwn) {
  struct sigaction handler {};
  handler.sa_handler = ignore_signal;
  sigemptyset(&handler.sa_mask);
  struct sigaction old_term {};
  ASSERT_EQ(::sigaction(SIGTERM, &handler, &old_term), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t parent = ::getpid();
  const int closed[] = {fds[0]};
  common::Result<process::Worker> worker = process::fork_worker(
      [&] {
        int failed = 0;
        if (::getpid() == parent || ::getppid() != parent) failed |= 1;
        if (!takes_default_action(SIGINT) || !takes_default_action(SIGTERM)) failed |= 2;
        int death = 0;
        if (::prctl(PR_GET_PDEATHSIG, &death) != 0 || death != SIGKILL) failed |= 4;
        if (::fcntl(fds[0], F_GETFD) != -1 || errno != EBADF) failed |= 8;
        if (::fcntl(fds[1], F_GETFD) == -1) failed |= 16;
        ::_exit(failed);
      },
      {.close = closed});
  ::sigaction(SIGTERM, &old_term, nullptr);
  ASSERT_TRUE(worker.ok()) << worker.error().message;
  EXPECT_NE(worker->pid(), ::getpid());
  EXPECT_TRUE(worker->pidfd().valid());
  EXPECT_EQ(worker->wait(), (WorkerEnd{.signal = 0, .status = 0}))
      << "1: not a child of ours, 2: a handler of ours, 4: no death signal, 8: not closed, 16: closed";
  ::close(fds[0]);
  ::close(fds[1]);
}

// However the worker ends, `wait` tells it, every time; a failure made of
// that end carries it up unchanged.
TEST(Worker, HowItEndedIsToldAndCarriedUp) {
  struct Case {
    const char* what;
    void (*body)();
    WorkerEnd end;
  };
  const Case cases[] = {
      {"its body returns", [] {}, {.signal = 0, .status = 0}},
      {"an exit of its own", [] { ::_exit(3); }, {.signal = 0, .status = 3}},
      {"killed", [] { ::raise(SIGKILL); }, {.signal = SIGKILL, .status = 0}},
      {"aborted", [] { no_core_file(), std::abort(); }, {.signal = SIGABRT, .status = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    common::Result<process::Worker> worker = process::fork_worker(c.body);
    ASSERT_TRUE(worker.ok()) << worker.error().message;
    EXPECT_EQ(worker->wait(), c.end);
    EXPECT_EQ(worker->wait(), c.end);
    const common::Error carried = process::worker_ended_error("a worker ended", c.end);
    EXPECT_EQ(carried.kind, common::ErrorKind::worker_ended);
    EXPECT_EQ(carried.message, "a worker ended");
    EXPECT_EQ(process::worker_end_of(carried.prefixed("run: ")), c.end);
  }
}

// A worker that stops is seen stopped once, and goes on when continued.
TEST(Worker, OneThatStopsIsContinued) {
  for (int sig : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(sig);
    common::Result<process::Worker> worker = process::fork_worker([sig] {
      ::raise(sig);
      ::_exit(7);
    });
    ASSERT_TRUE(worker.ok()) << worker.error().message;
    EXPECT_TRUE(qm_test::eventually([&] { return worker->continue_if_stopped(); }));
    EXPECT_EQ(worker->wait(), (WorkerEnd{.signal = 0, .status = 7}));
    EXPECT_FALSE(worker->continue_if_stopped());
  }
}

// Until it is reaped the worker is one of the interrupt clean-up's children;
// a handle dropped before kills and reaps it.
TEST(Worker, ADroppedWorkerIsKilledAndReaped) {
  const std::size_t before = platform::interrupt_cleanup_entries();
  pid_t pid = -1;
  {
    common::Result<process::Worker> worker = process::fork_worker([] {
      for (;;) ::pause();
    });
    ASSERT_TRUE(worker.ok()) << worker.error().message;
    pid = worker->pid();
    EXPECT_EQ(platform::interrupt_cleanup_entries(), before + 1);
  }
  EXPECT_EQ(platform::interrupt_cleanup_entries(), before);
  errno = 0;
  EXPECT_NE(::kill(pid, 0), 0) << "worker " << pid << " left";
  EXPECT_EQ(errno, ESRCH);
}

// What is made shared before the fork, the worker writes and this process
// reads.
TEST(Worker, SharesWhatIsMadeForItBeforeTheFork) {
  auto shared = process::SharedWithWorkers<std::atomic<int>>::make(1);
  ASSERT_TRUE(shared.ok()) << shared.error().message;
  std::atomic<int>& value = **shared;
  common::Result<process::Worker> worker = process::fork_worker([&] { value.store(42); });
  ASSERT_TRUE(worker.ok()) << worker.error().message;
  EXPECT_EQ(worker->wait(), (WorkerEnd{.signal = 0, .status = 0}));
  EXPECT_EQ(value.load(), 42);
}

// The thread that starts programs is this process's: a spawn in a worker
// fails at once, saying so, rather than wait for an answer that never comes.
TEST(Worker, ASpawnInAWorkerFailsAtOnce) {
  // The thread is up here, as in render-video, which looks for ffmpeg first.
  ASSERT_TRUE(process::run_captured({"true"}, {}).ok());
  common::Result<process::Worker> worker = process::fork_worker([] {
    common::Result<process::Child> child = process::spawn({"true"}, {});
    if (child.ok()) ::_exit(1);
    if (child.error().message != "the child-spawner thread belongs to the process this one was forked from")
      ::_exit(2);
  });
  ASSERT_TRUE(worker.ok()) << worker.error().message;
  EXPECT_EQ(worker->wait(), (WorkerEnd{.signal = 0, .status = 0})) << "1: started, 2: another message";
}

// A process ends as its worker ended: by the same signal (SIGTERM takes its
// default action where no interrupt handlers are installed), or the status.
TEST(Worker, AProcessEndsAsItsWorkerEnded) {
  const WorkerEnd ends[] = {
      {.signal = SIGKILL, .status = 0},
      {.signal = SIGSEGV, .status = 0},
      {.signal = SIGTERM, .status = 0},
      {.signal = 0, .status = 7},
  };
  for (const WorkerEnd& end : ends) {
    SCOPED_TRACE(std::to_string(end.signal) + " " + std::to_string(end.status));
    common::Result<process::Worker> worker = process::fork_worker([end] {
      no_core_file();
      process::end_as_worker_ended(end);
    });
    ASSERT_TRUE(worker.ok()) << worker.error().message;
    EXPECT_EQ(worker->wait(), end);
  }
}

}  // namespace
