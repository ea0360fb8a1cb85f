// Frame jobs in worker processes: every index runs once, in a worker and
// not here, on a frame thread; the lowest failing index's error wins; an
// escaped exception is rethrown here; a module a worker cannot have is the
// run's error of its kind; a worker that dies is named and ends the others;
// one that stops is continued; the frame byte budget is shared with the
// workers; and the workers the open-files limit leaves room for.

#include "server/render/frame_processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/interrupt.hpp"
#include "platform/thread.hpp"
#include "process/worker.hpp"
#include "renderer_core/render_context.hpp"
#include "server/render/frame_budget.hpp"
#include "support/eventually.hpp"
#include "support/render_context.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using server::FrameRunEnd;
using RunEnd = common::Result<FrameRunEnd>;

void no_core_file() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}
using server::run_frame_jobs_in_processes;

// A file per job that ran, named by its index and holding the worker's pid
// (written whole under another name first: a worker may be killed midway).
struct Marks {
  qm_test::TempDir dir;

  void mark(std::uint64_t i) const {
    const fs::path part = dir / ("part-" + std::to_string(::getpid()));
    std::ofstream(part) << ::getpid();
    fs::rename(part, dir / std::to_string(i));
  }
  // Index → pid of every job that ran.
  std::map<std::uint64_t, pid_t> ran() const {
    std::map<std::uint64_t, pid_t> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("part-")) continue;
      pid_t pid = 0;
      std::ifstream(e.path()) >> pid;
      out[std::stoull(e.path().filename().string())] = pid;
    }
    return out;
  }
};

// Each job runs on a thread named as the frame threads are, not the
// worker's main thread (whose stack overflow would be named "main").
TEST(FrameProcesses, EveryJobRunsOnceInAWorker) {
  Marks marks;
  auto job = [&](std::uint64_t i) -> common::Status {
    if (platform::current_thread_name() != server::kOwnPoolThreadName || ::gettid() == ::getpid())
      return common::Error("job " + std::to_string(i) + " on thread " + platform::current_thread_name());
    marks.mark(i);
    return {};
  };
  const RunEnd run = run_frame_jobs_in_processes(50, job, {.workers = 4});
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(*run, FrameRunEnd::Finished);
  const auto ran = marks.ran();
  ASSERT_EQ(ran.size(), 50u);
  std::set<pid_t> workers;
  for (const auto& [i, pid] : ran) workers.insert(pid);
  EXPECT_EQ(workers.count(::getpid()), 0u);
  EXPECT_LE(workers.size(), 4u);
  // Every worker has been reaped.
  for (pid_t pid : workers) EXPECT_NE(::kill(pid, 0), 0) << pid;
}

TEST(FrameProcesses, NoJobsNoWorkers) {
  bool ran = false;
  const RunEnd run = run_frame_jobs_in_processes(0,
                                                 [&](std::uint64_t) -> common::Status {
                                                   ran = true;
                                                   return {};
                                                 },
                                                 {.workers = 3});
  ASSERT_TRUE(run.ok());
  EXPECT_FALSE(ran);
}

// Index 7 is handed out before 20, so it always runs, and wins whether or
// not 20 ran too; no job starts after a failure is known to every worker,
// and the failing error keeps its kind and number.
TEST(FrameProcesses, TheLowestFailingIndexWins) {
  Marks marks;
  const RunEnd run = run_frame_jobs_in_processes(400,
                                                 [&](std::uint64_t i) -> common::Status {
                                                   marks.mark(i);
                                                   if (i == 7 || i == 20)
                                                     return common::Error("frame " + std::to_string(i),
                                                                          common::ErrorKind::io, 5);
                                                   return {};
                                                 },
                                                 {.workers = 3});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message, "frame 7");
  EXPECT_EQ(run.error().kind, common::ErrorKind::io);
  EXPECT_EQ(run.error().errnum, 5);
  const auto ran = marks.ran();
  EXPECT_TRUE(ran.count(7));
  EXPECT_LT(ran.size(), 400u);  // each worker stops at its next job
}

TEST(FrameProcesses, AnEscapedExceptionIsRethrownWithItsDescription) {
  struct Case {
    const char* what;
    std::function<void()> toss;
    std::string description;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::length_error("too long"); }, "too long"},
      {"anything else", [] { throw 42; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)run_frame_jobs_in_processes(6,
                                        [&](std::uint64_t i) -> common::Status {
                                          if (i == 2) c.toss();
                                          return {};
                                        },
                                        {.workers = 2});
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.description);
    }
  }
}

// A module that cannot be had decides how the command ends (status 127 and
// its line): a worker's frame that asks for it with the render context the
// worker was forked with fails the run with that error, its kind kept.
TEST(FrameProcesses, AModuleAWorkerCannotHaveIsTheRunsErrorOfItsKind) {
  renderer_core::RenderContext render(qm_test::without_modules());
  const RunEnd run = run_frame_jobs_in_processes(4,
                                                 [&](std::uint64_t i) -> common::Status {
                                                   if (i != 1) return {};
                                                   QM_TRY(svg_renderer::Library * svg, render.svg());
                                                   (void)svg;
                                                   return {};
                                                 },
                                                 {.workers = 2});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, common::ErrorKind::module_missing);
  EXPECT_EQ(run.error().message, render.svg().error().message);
  EXPECT_EQ(run.error().message.rfind("cannot load the SVG module: ", 0), 0u) << run.error().message;
}

// A worker that ends in the middle (killed, or an exit of its own) is
// named with how it ended, in the run's error (of kind `worker_ended`), so
// that the command ends as it did once it has cleaned up; the others are
// killed and every one is reaped before the call returns; hidden
// replacement files of the dead are gone.
TEST(FrameProcesses, AWorkerThatDiesIsNamedAndTheOthersEnd) {
  struct Case {
    const char* what;
    void (*die)();
    process::WorkerEnd end;
  };
  const Case cases[] = {
      {"killed", [] { ::raise(SIGKILL); }, {.signal = SIGKILL, .status = 0}},
      {"aborted", [] { no_core_file(), std::abort(); }, {.signal = SIGABRT, .status = 0}},
      {"an exit", [] { ::_exit(3); }, {.signal = 0, .status = 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Marks marks;
    qm_test::TempDir out;
    const RunEnd run = run_frame_jobs_in_processes(
        200,
        [&](std::uint64_t i) -> common::Status {
          marks.mark(i);
          if (i == 5) {
            // A replacement under way when it dies.
            std::ofstream(out / (".qm-" + std::to_string(::getpid()) + "-0.tmp")) << "half";
            c.die();
          }
          return {};
        },
        {.workers = 3, .replacements_dir = out.path()});
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().kind, common::ErrorKind::worker_ended);
    EXPECT_EQ(run.error().message, "render worker ended abnormally");
    EXPECT_EQ(process::worker_end_of(run.error()), c.end);
    for (const auto& [i, pid] : marks.ran()) EXPECT_NE(::kill(pid, 0), 0) << "worker " << pid << " left";
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

// A worker that stops (here it stops itself, in the middle of a job) is
// continued, and the run ends with every job done. Should it not be, the
// watch below continues every worker at the limit, so that the test fails
// instead of hanging.
TEST(FrameProcesses, AWorkerThatStopsIsContinued) {
  for (int sig : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(sig);
    Marks marks;
    std::atomic<bool> ended{false};
    std::thread watch([&] {
      if (qm_test::eventually([&] { return ended.load(); })) return;
      for (const auto& [i, pid] : marks.ran()) ::kill(pid, SIGCONT);
    });
    const RunEnd run = run_frame_jobs_in_processes(60,
                                                   [&](std::uint64_t i) -> common::Status {
                                                     marks.mark(i);
                                                     if (i == 5) ::raise(sig);
                                                     return {};
                                                   },
                                                   {.workers = 3});
    ended = true;
    watch.join();
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(*run, FrameRunEnd::Finished);
    EXPECT_EQ(marks.ran().size(), 60u);
  }
}

// Each worker costs this process three descriptors (its pipe's read end, its
// pidfd and the interrupt clean-up's copy) beside a few kept free, and holds
// one of each worker forked before it beside room for its own frames: what
// is free decides how many start.
TEST(FrameProcesses, TheOpenFilesLimitDecidesHowManyWorkersStart) {
  struct Case {
    std::size_t wanted;
    std::uint64_t free;
    std::size_t workers;
  };
  const Case cases[] = {
      {8, 1000, 8}, {8, 31, 8}, {8, 30, 7}, {8, 25, 6}, {8, 13, 2},
      {8, 12, 1},   {8, 7, 0},  {8, 0, 0},  {3, 25, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server::workers_within_descriptors(c.wanted, c.free), c.workers) << c.wanted << " " << c.free;
  }
}

// An interrupt of the process that forked them (in a process of the
// test's own) kills the workers, removes the hidden file one was writing,
// and ends that process by the signal.
TEST(FrameProcesses, AnInterruptKillsTheWorkersAndRemovesTheirHiddenFiles) {
  qm_test::TempDir out;
  const fs::path worker_pid = out / "worker.pid";
  std::fflush(nullptr);  // nothing of the test's output twice
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(120);  // a safety net, as below
    if (!platform::install_interrupt_cleanup().ok()) ::_exit(2);
    (void)run_frame_jobs_in_processes(3,
                                      [&](std::uint64_t i) -> common::Status {
                                        if (i != 0) return {};
                                        const std::string me = std::to_string(::getpid());
                                        std::ofstream(out / (".qm-" + me + "-0.tmp")) << "half";
                                        std::ofstream(out / "part") << me;
                                        fs::rename(out / "part", worker_pid);
                                        ::kill(::getppid(), SIGTERM);
                                        ::alarm(120);  // a safety net: the clean-up kills it long before
                                        for (;;) ::pause();
                                      },
                                      {.workers = 2, .replacements_dir = out.path()});
    // As the commands' exit paths do: an interrupted run ends by the signal.
    platform::end_if_interrupted();
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  pid_t worker = 0;
  std::ifstream(worker_pid) >> worker;
  ASSERT_GT(worker, 0);
  // Killed by the clean-up; no longer a child of ours to reap.
  EXPECT_TRUE(qm_test::wait_until_ended(worker)) << "worker " << worker << " left";
  fs::remove(worker_pid);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// The process's budget lives in shared memory: a lease a worker takes is
// seen here while the worker holds it.
TEST(FrameProcesses, TheFrameBudgetIsSharedWithTheWorkers) {
  server::ByteBudget& budget = server::frame_byte_budget();
  const std::uint64_t before = budget.in_use();
  int seen[2];
  ASSERT_EQ(::pipe(seen), 0);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  std::latch watching(1);
  std::thread watcher([&] {
    watching.count_down();
    char byte = 0;
    ASSERT_EQ(::read(seen[0], &byte, 1), 1);  // the worker holds its lease now
    EXPECT_EQ(budget.in_use(), before + 1000);
    ASSERT_EQ(::write(release[1], "x", 1), 1);
  });
  // Forked while the thread still starts, the worker could inherit a lock of
  // the thread's start (a sanitizer's allocator takes no fork holds).
  watching.wait();
  const RunEnd run = run_frame_jobs_in_processes(1,
                                                 [&](std::uint64_t) -> common::Status {
                                                   server::ByteBudget::Lease lease =
                                                       server::frame_byte_budget().acquire(1000);
                                                   if (::write(seen[1], "x", 1) != 1)
                                                     return common::Error("pipe");
                                                   char byte = 0;
                                                   if (::read(release[0], &byte, 1) != 1)
                                                     return common::Error("pipe");
                                                   return {};
                                                 },
                                                 {.workers = 1});
  watcher.join();
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(budget.in_use(), before);
  for (int fd : {seen[0], seen[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
