#include "server/render/frame_processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/os_error.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"
#include "server/render/frame_budget.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

using platform::UniqueFd;

// What the workers of one run share, in memory mapped shared before the
// first fork.
struct SharedRun {
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> stop{false};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "shared between processes, the atomics must not hide a lock");

class SharedMapping {
 public:
  SharedMapping() {
    void* p = ::mmap(nullptr, sizeof(SharedRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) run_ = new (p) SharedRun();
  }
  ~SharedMapping() {
    if (run_) ::munmap(run_, sizeof(SharedRun));
  }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  SharedRun* get() const { return run_; }

 private:
  SharedRun* run_ = nullptr;
};

// A worker's reports, one record each, on its pipe: a tag byte, then the
// fields. A worker writes at most one of each and then "done".
enum class Tag : char {
  JobError = 'E',      // index (8 bytes), error
  Exception = 'X',     // the description (length, bytes)
  StartFailure = 'S',  // error: its frame thread could not be started
  Done = 'D',
};

// A report is never longer than this; a longer message is cut.
constexpr std::size_t kMaxMessage = std::size_t{64} << 10;
// What is read from one worker at most; the rest is drained unread.
constexpr std::size_t kMaxReports = 4 * kMaxMessage;

class ReportWriter {
 public:
  explicit ReportWriter(int fd) : fd_(fd) {}

  void job_error(std::uint64_t index, const common::Error& e) {
    std::string r(1, static_cast<char>(Tag::JobError));
    put(r, index);
    put_error(r, e);
    send(r);
  }
  void exception(std::string_view description) {
    std::string r(1, static_cast<char>(Tag::Exception));
    put_text(r, description);
    send(r);
  }
  void start_failure(const common::Error& e) {
    std::string r(1, static_cast<char>(Tag::StartFailure));
    put_error(r, e);
    send(r);
  }
  void done() { send(std::string(1, static_cast<char>(Tag::Done))); }

 private:
  template <class T>
  static void put(std::string& r, T v) {
    r.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  static void put_text(std::string& r, std::string_view text) {
    text = text.substr(0, kMaxMessage);
    put(r, static_cast<std::uint32_t>(text.size()));
    r.append(text);
  }
  static void put_error(std::string& r, const common::Error& e) {
    put(r, static_cast<std::uint8_t>(e.kind));
    put(r, static_cast<std::int32_t>(e.errnum));
    put_text(r, e.message);
  }
  void send(const std::string& r) const {
    std::size_t off = 0;
    while (off < r.size()) {
      const ssize_t n = ::write(fd_, r.data() + off, r.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the parent is gone: nothing to tell
      off += static_cast<std::size_t>(n);
    }
  }
  int fd_;
};

// What one worker told, read back.
struct Reports {
  std::optional<std::pair<std::uint64_t, common::Error>> job_error;
  std::optional<std::string> exception;
  std::optional<common::Error> start_failure;
  bool done = false;
};

class ReportReader {
 public:
  explicit ReportReader(std::string_view bytes) : rest_(bytes) {}

  // Every whole record; a record cut short ends the reading.
  Reports read() {
    Reports out;
    while (!rest_.empty()) {
      const auto tag = static_cast<Tag>(rest_.front());
      rest_.remove_prefix(1);
      switch (tag) {
        case Tag::JobError: {
          std::uint64_t index = 0;
          common::Error e;
          if (!get(index) || !get_error(e)) return out;
          out.job_error.emplace(index, std::move(e));
          break;
        }
        case Tag::Exception: {
          std::string text;
          if (!get_text(text)) return out;
          out.exception = std::move(text);
          break;
        }
        case Tag::StartFailure:
          if (!get_error_into(out.start_failure)) return out;
          break;
        case Tag::Done:
          out.done = true;
          break;
        default:
          return out;
      }
    }
    return out;
  }

 private:
  template <class T>
  bool get(T& v) {
    if (rest_.size() < sizeof v) return false;
    std::memcpy(&v, rest_.data(), sizeof v);
    rest_.remove_prefix(sizeof v);
    return true;
  }
  bool get_text(std::string& text) {
    std::uint32_t n = 0;
    if (!get(n) || rest_.size() < n) return false;
    text.assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  bool get_error_into(std::optional<common::Error>& into) {
    common::Error e;
    if (!get_error(e)) return false;
    into = std::move(e);
    return true;
  }
  bool get_error(common::Error& e) {
    std::uint8_t kind = 0;
    std::int32_t errnum = 0;
    if (!get(kind) || !get(errnum) || !get_text(e.message)) return false;
    e.kind = static_cast<common::ErrorKind>(kind);
    e.errnum = errnum;
    return true;
  }
  std::string_view rest_;
};

// The jobs of one worker until there are none, a failure or a stop.
void run_jobs(SharedRun& shared, std::uint64_t count, const FrameJob& job, ReportWriter& out) {
  try {
    while (!shared.stop.load(std::memory_order_relaxed)) {
      const std::uint64_t i = shared.next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) break;
      common::Status done = job(i);
      if (!done.ok()) {
        shared.stop.store(true, std::memory_order_relaxed);
        out.job_error(i, done.error());
        break;
      }
    }
  } catch (...) {
    shared.stop.store(true, std::memory_order_relaxed);
    out.exception(detail::describe_failure(std::current_exception()));
  }
}

// The worker's side, in the forked process: its jobs on a thread of the
// frame threads' name and stack (the process's own thread is its main
// thread, which a stack overflow would name "main"), then its reports,
// then _exit. Never returns.
[[noreturn]] void work(SharedRun& shared, std::uint64_t count, const FrameJob& job, int report_fd) {
  ReportWriter out(report_fd);
  common::Result<platform::Thread> thread =
      platform::start_thread(kOwnPoolThreadName, {.stack_size = platform::kEvalStackSize, .frame_heap = true},
                             [&] { run_jobs(shared, count, job, out); });
  if (thread) {
    thread->join();
  } else {
    // As a frame thread that cannot be started: the run fails with why.
    shared.stop.store(true, std::memory_order_relaxed);
    out.start_failure(thread.error());
  }
  out.done();
  std::fflush(nullptr);
  ::_exit(0);
}

// Set up in the forked process before anything else: the signals as a
// process of its own takes them, a death tied to the forking thread's, and
// none of the parent's ends of the pipes. Then waits for the gate to open
// (its write end closed by the parent).
void become_worker(const sigset_t& old_mask, pid_t parent, int gate_read, const std::vector<int>& close_fds) {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the parent ended before the line above
  for (int fd : close_fds) ::close(fd);
  char byte = 0;
  while (::read(gate_read, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(gate_read);
}

struct Worker {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd reports;  // the read end of its pipe; closed at its end of file
  std::string bytes;
  platform::InterruptCleanup on_interrupt;
  bool reaped = false;
  int wait_status = 0;
};

void reap(Worker& w) {
  if (w.reaped) return;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  w.reaped = true;
  w.wait_status = r == w.pid ? status : 0;
}

// Reads every worker's pipe to its end and reaps them all. A worker whose
// pipe ends without its "done" has died: the others are stopped and killed
// at once, and the first to die is named.
std::optional<std::size_t> collect(std::vector<Worker>& workers, SharedRun& shared) {
  std::size_t open = workers.size();
  std::vector<pollfd> fds;
  char buf[4096];
  std::optional<std::size_t> first_dead;
  while (open > 0) {
    fds.clear();
    for (Worker& w : workers) {
      if (w.reports) fds.push_back(pollfd{w.reports.get(), POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing to wait on: read each to its end in turn.
      for (pollfd& p : fds) p.revents = POLLIN;
    }
    for (Worker& w : workers) {
      if (!w.reports) continue;
      const auto it =
          std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == w.reports.get(); });
      if (it == fds.end() || it->revents == 0) continue;
      const ssize_t n = ::read(w.reports.get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        const std::size_t room = kMaxReports - std::min(kMaxReports, w.bytes.size());
        w.bytes.append(buf, std::min(room, static_cast<std::size_t>(n)));
        continue;
      }
      w.reports.reset();
      --open;
      if (first_dead || ReportReader(w.bytes).read().done) continue;
      first_dead = static_cast<std::size_t>(&w - workers.data());
      shared.stop.store(true, std::memory_order_relaxed);
      for (Worker& other : workers) {
        if (&other != &w) ::kill(other.pid, SIGKILL);
      }
    }
  }
  for (Worker& w : workers) reap(w);
  return first_dead;
}

WorkerEnd end_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return {.signal = WTERMSIG(wait_status), .status = 0};
  if (WIFEXITED(wait_status)) return {.signal = 0, .status = WEXITSTATUS(wait_status)};
  return {.signal = SIGKILL, .status = 0};
}

int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

FrameProcessRun run_frame_jobs_in_processes(std::uint64_t count, const FrameJob& job,
                                            const FrameProcessOptions& options) {
  if (count == 0) return {};
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(options.workers, 1, count));
  SharedMapping mapping;
  if (!mapping.get()) return {.outcome = common::os_error(errno), .ended = std::nullopt};
  SharedRun& shared = *mapping.get();
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return {.outcome = common::os_error(errno), .ended = std::nullopt};
  UniqueFd gate_read(gate[0]), gate_write(gate[1]);
  // Made here, before the first fork, so that the workers share it.
  (void)frame_byte_budget();
  platform::InterruptCleanup sweep;
  if (options.replacements_dir)
    sweep = platform::InterruptCleanup::remove_stale_replacements(*options.replacements_dir);

  // Nothing buffered may be written again by a worker.
  std::fflush(nullptr);
  // SIGINT and SIGTERM are held back on this thread while it forks, so that
  // a worker never runs this process's handler before it has reset it
  // (other threads take them meanwhile).
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  const pid_t parent = ::getpid();
  std::vector<Worker> workers;
  workers.reserve(n);
  std::optional<common::Error> start_failure;
  for (std::size_t k = 0; k < n; ++k) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      start_failure = common::os_error(errno);
      break;
    }
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    std::vector<int> close_in_child{gate_write.get(), read_end.get()};
    for (const Worker& w : workers) close_in_child.push_back(w.reports.get());
    const pid_t pid = ::fork();
    if (pid < 0) {
      start_failure = common::os_error(errno);
      break;
    }
    if (pid == 0) {
      become_worker(old_mask, parent, gate_read.get(), close_in_child);
      work(shared, count, job, write_end.get());
    }
    Worker w;
    w.pid = pid;
    w.pidfd = UniqueFd(pidfd_open(pid));
    if (w.pidfd) w.on_interrupt = platform::InterruptCleanup::kill_child(w.pidfd.get());
    w.reports = std::move(read_end);
    workers.push_back(std::move(w));
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // A worker that could not be made runs nothing: the others find the stop
  // set when the gate opens, and end.
  if (start_failure) shared.stop.store(true, std::memory_order_relaxed);
  gate_write.reset();
  const std::optional<std::size_t> first_dead = collect(workers, shared);

  FrameProcessRun run;
  std::optional<std::pair<std::uint64_t, common::Error>> lowest;
  std::optional<std::string> exception;
  for (Worker& w : workers) {
    Reports r = ReportReader(w.bytes).read();
    if (r.start_failure && !start_failure) start_failure = std::move(r.start_failure);
    if (r.exception && !exception) exception = std::move(r.exception);
    if (r.job_error && (!lowest || r.job_error->first < lowest->first)) lowest = std::move(r.job_error);
  }
  if (first_dead) {
    if (options.replacements_dir) (void)platform::remove_stale_replacements(*options.replacements_dir);
    // Workers ended by the interrupt clean-up: the run is interrupted, as
    // its jobs on threads would have been.
    if (platform::interrupt_requested()) {
      run.outcome = common::Error("interrupted", common::ErrorKind::interrupted);
      return run;
    }
    run.outcome = common::Error("render worker ended abnormally", common::ErrorKind::ended_abnormally);
    run.ended = end_of(workers[*first_dead].wait_status);
    return run;
  }
  // A worker or its thread that could not be made fails the run as a pool
  // that cannot start every thread does.
  if (start_failure) {
    run.outcome = std::move(*start_failure);
    return run;
  }
  if (exception) throw std::runtime_error(*exception);
  if (lowest) {
    run.outcome = std::move(lowest->second);
    return run;
  }
  run.outcome = FrameRunEnd::Finished;
  return run;
}

void end_as_worker_ended(const WorkerEnd& end) {
  std::fflush(nullptr);
  const int sig = end.signal;
  if (sig == 0) ::_exit(end.status);
  if (sig == SIGINT || sig == SIGTERM) {
    // As if it had come to this process: its clean-up runs (when the
    // handlers are installed) and ends the process by the signal.
    ::kill(::getpid(), sig);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      platform::end_if_interrupted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  platform::end_by_signal(sig);
}

}  // namespace server
