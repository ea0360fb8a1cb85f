#include "server/render/frame_processes.hpp"

// Why workers: cairo keeps process-wide pools on a few cache lines (the clip
// every fill and stroke composites through, every pattern it makes), each
// taken with locked instructions. Threads that draw many small shapes take
// those lines from one another at every shape; with eight threads on 20 000
// rectangles a frame that was some 15 % of the processor time, and no call
// of cairo's goes round it. A worker process has pools of its own.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fd.hpp"
#include "process/worker.hpp"
#include "server/render/frame_budget.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

using platform::UniqueFd;

constexpr const char* kTarget = "server::render";

// How often the workers are looked at for one that has stopped.
constexpr std::chrono::milliseconds kStopCheck{100};

// Descriptors left free for this process while the workers run (the
// interrupt's sweep of hidden files opens a directory), and for each
// worker's own work (a frame file, its scene tree, a picture it reads).
constexpr std::uint64_t kParentSpare = 4;
constexpr std::uint64_t kWorkerSpare = 8;
// What a frame thread holds open at once at most: the file it writes and a
// picture it reads.
constexpr std::uint64_t kPerThread = 2;

// What the workers of one run share, made before the first fork.
struct SharedRun {
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> stop{false};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "shared between processes, the atomics must not hide a lock");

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

// The worker's side, in the forked process: it waits for the gate to open
// (its write end closed by the parent once every worker is forked), then
// runs its jobs on a thread of the frame threads' name and stack (the
// process's own thread is its main thread, which a stack overflow would
// name "main"), then sends its reports and ends.
void work(SharedRun& shared, std::uint64_t count, const FrameJob& job, int gate_read, int report_fd) {
  char byte = 0;
  while (::read(gate_read, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(gate_read);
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
}

struct WorkerSlot {
  process::Worker worker;
  UniqueFd reports;  // the read end of its pipe; closed at its end of file
  std::string bytes;
};

// Reads every worker's pipe to its end, continuing any that has stopped
// meanwhile, and reaps them all. A worker whose pipe ends without its
// "done" has died: the others are stopped and killed at once, and the first
// to die is named.
std::optional<std::size_t> collect(std::vector<WorkerSlot>& workers, SharedRun& shared) {
  std::size_t open = workers.size();
  std::vector<pollfd> fds;
  char buf[4096];
  std::optional<std::size_t> first_dead;
  while (open > 0) {
    fds.clear();
    for (WorkerSlot& w : workers) {
      if (w.reports) fds.push_back(pollfd{w.reports.get(), POLLIN, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kStopCheck.count()));
    // A stopped worker would hold its frames, and the run, for ever.
    for (WorkerSlot& w : workers) {
      if (w.reports) (void)w.worker.continue_if_stopped();
    }
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) {
      // Nothing to wait on: read each to its end in turn.
      for (pollfd& p : fds) p.revents = POLLIN;
    }
    for (WorkerSlot& w : workers) {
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
      for (WorkerSlot& other : workers) {
        if (&other != &w) other.worker.kill();
      }
    }
  }
  for (WorkerSlot& w : workers) (void)w.worker.wait();
  return first_dead;
}

bool out_of_descriptors(const common::Error& e) {
  return e.errnum == EMFILE || e.errnum == ENFILE;
}

// The jobs on threads, when the descriptors leave no room for workers: as
// many as they leave room for, one at least.
common::Result<FrameRunEnd> run_on_threads(std::uint64_t count, const FrameJob& job, std::size_t wanted) {
  const platform::DescriptorRoom room = platform::descriptor_room();
  const std::uint64_t room_for = room.free > kParentSpare ? (room.free - kParentSpare) / kPerThread : 0;
  const auto threads = static_cast<std::size_t>(std::clamp<std::uint64_t>(room_for, 1, wanted));
  QM_WARN(kTarget, "the open-files limit leaves too few descriptors for render workers: drawing on threads",
          common::log::field("limit", room.limit), common::log::field("threads", threads));
  return run_frame_jobs(count, job, {.own_threads = threads});
}

}  // namespace

std::size_t workers_within_descriptors(std::size_t wanted, std::uint64_t free) {
  // This process: the gate's two ends and the write end of the pipe of the
  // worker being forked, then for each worker the read end of its pipe and
  // what its handle holds.
  constexpr std::uint64_t kPerWorker = 1 + process::kWorkerDescriptors;
  constexpr std::uint64_t kFixed = 3 + kParentSpare;
  const std::uint64_t for_parent = free > kFixed ? (free - kFixed) / kPerWorker : 0;
  // Worker k: what this process had open, the gate's read end, its own
  // write end and the interrupt clean-up's copies of the pidfds of the k
  // before it (the rest of theirs it closes), and its own room.
  constexpr std::uint64_t kOwn = 2 + kWorkerSpare;
  const std::uint64_t for_workers = free >= kOwn ? free - kOwn + 1 : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>({wanted, for_parent, for_workers}));
}

common::Result<FrameRunEnd> run_frame_jobs_in_processes(std::uint64_t count, const FrameJob& job,
                                                        const FrameProcessOptions& options) {
  if (count == 0) return FrameRunEnd::Finished;
  const std::size_t wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(options.workers, 1, count));
  const platform::DescriptorRoom room = platform::descriptor_room();
  const std::size_t n = workers_within_descriptors(wanted, room.free);
  if (n == 0 || (n == 1 && wanted > 1)) return run_on_threads(count, job, wanted);
  if (n < wanted) {
    QM_WARN(kTarget, "the open-files limit leaves descriptors for fewer render workers",
            common::log::field("limit", room.limit), common::log::field("workers", n),
            common::log::field("asked", wanted));
  }

  QM_TRY(process::SharedWithWorkers<SharedRun> mapping, process::SharedWithWorkers<SharedRun>::make());
  SharedRun& shared = *mapping;
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return common::os_error(errno);
  UniqueFd gate_read(gate[0]), gate_write(gate[1]);
  // Made here, before the first fork, so that the workers share it.
  (void)frame_byte_budget();
  platform::InterruptCleanup sweep;
  if (options.replacements_dir)
    sweep = platform::InterruptCleanup::remove_stale_replacements(*options.replacements_dir);

  std::vector<WorkerSlot> workers;
  workers.reserve(n);
  std::optional<common::Error> start_failure;
  for (std::size_t k = 0; k < n; ++k) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      start_failure = common::os_error(errno);
      break;
    }
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    // None of this process's ends of the pipes, nor the other workers'
    // pidfds: a worker's table holds what it needs.
    std::vector<int> close_in_worker{gate_write.get(), read_end.get()};
    for (const WorkerSlot& w : workers) {
      close_in_worker.push_back(w.reports.get());
      close_in_worker.push_back(w.worker.pidfd().get());
    }
    auto body = [&] { work(shared, count, job, gate_read.get(), write_end.get()); };
    common::Result<process::Worker> forked = process::fork_worker(body, {.close = close_in_worker});
    if (!forked) {
      start_failure = std::move(forked).error();
      break;
    }
    workers.push_back(WorkerSlot{std::move(forked).value(), std::move(read_end), {}});
  }
  // Short of descriptors after all (another thread took some): the workers
  // there are carry the run, or threads when there are none.
  if (start_failure && out_of_descriptors(*start_failure)) {
    if (workers.empty()) {
      gate_write.reset();
      return run_on_threads(count, job, wanted);
    }
    QM_WARN(kTarget, "the open-files limit leaves descriptors for fewer render workers",
            common::log::field("limit", room.limit), common::log::field("workers", workers.size()),
            common::log::field("asked", wanted));
    start_failure.reset();
  }
  // A worker that could not be made runs nothing: the others find the stop
  // set when the gate opens, and end.
  if (start_failure) shared.stop.store(true, std::memory_order_relaxed);
  gate_write.reset();
  const std::optional<std::size_t> first_dead = collect(workers, shared);

  std::optional<std::pair<std::uint64_t, common::Error>> lowest;
  std::optional<std::string> exception;
  for (WorkerSlot& w : workers) {
    Reports r = ReportReader(w.bytes).read();
    if (r.start_failure && !start_failure) start_failure = std::move(r.start_failure);
    if (r.exception && !exception) exception = std::move(r.exception);
    if (r.job_error && (!lowest || r.job_error->first < lowest->first)) lowest = std::move(r.job_error);
  }
  if (first_dead) {
    if (options.replacements_dir) (void)platform::remove_stale_replacements(*options.replacements_dir);
    // Workers ended by the interrupt clean-up: the run is interrupted, as
    // its jobs on threads would have been.
    if (platform::interrupt_requested()) return common::Error("interrupted", common::ErrorKind::interrupted);
    return process::worker_ended_error("render worker ended abnormally", workers[*first_dead].worker.wait());
  }
  // A worker or its thread that could not be made fails the run as a pool
  // that cannot start every thread does.
  if (start_failure) return std::move(*start_failure);
  if (exception) throw std::runtime_error(*exception);
  if (lowest) return std::move(lowest->second);
  return FrameRunEnd::Finished;
}

}  // namespace server
