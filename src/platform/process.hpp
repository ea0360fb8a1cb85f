#pragma once
// Child processes: a program started from an argument vector (never through
// a shell), found on PATH when its name has no "/", with each standard
// stream taken from /dev/null, inherited, or connected to a pipe whose other
// end the parent keeps.
//
//   auto child = platform::spawn({"ffmpeg", "-version"}, {.stdout_mode = platform::Stdio::Null});
//   if (!child) return child.error();
//   auto status = child->wait();   // exit code, or none when a signal ended it
//
// Every descriptor the parent opens is close-on-exec, and the child closes
// every descriptor above its standard streams before it runs the program,
// so neither our pipes nor a library's stray descriptor leak into it. The
// child starts with the default SIGPIPE action and an empty signal mask
// whatever the parent ignores or blocks.
//
// No child outlives this process: every child is started from one thread
// that lives as long as the process, with a parent-death signal (SIGKILL),
// so it ends when the process does, however the process ends. (What the
// child starts in turn is its own affair; a child in a process group of its
// own can be ended with everything in that group, see `kill_group`.)
//
// Dropping a `Child` closes the parent's pipe ends but never kills the
// child: a run that is abandoned lets its program finish while this process
// lives. An interrupt of a batch command (interrupt.hpp) kills the children
// that still run. A child dropped while it still runs is reaped by a
// process-wide reaper thread when it ends, so a long-running server does not
// collect zombies.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/interrupt.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

enum class Stdio {
  Null,     // /dev/null
  Inherit,  // the parent's own stream
  Pipe,     // a pipe; the parent's end is in the `Child`
};

// One change to the child's environment: `name` set to `value`, or
// removed when `value` is none.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct SpawnOptions {
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  std::optional<std::filesystem::path> cwd;  // working directory of the child; else the parent's
  // The child's environment is the parent's with these changes, in order
  // (an empty parent environment with `clear_env`). The program itself is
  // still looked up on the parent's PATH.
  std::vector<EnvChange> env;
  bool clear_env = false;
  // The child leads a process group of its own, so that `kill_group` ends
  // it together with whatever it started that stayed in the group. (Such a
  // child no longer gets the terminal's Ctrl+C by itself.)
  bool own_process_group = false;
};

// How a child ended: its exit code, or none when a signal ended it.
using ExitStatus = std::optional<int>;

class Child {
 public:
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)),
        reaped_(o.reaped_),
        own_group_(o.own_group_),
        pidfd_(std::move(o.pidfd_)),
        stdin_(std::move(o.stdin_)),
        stdout_(std::move(o.stdout_)),
        stderr_(std::move(o.stderr_)),
        interrupt_(std::move(o.interrupt_)) {}
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      release_to_reaper();
      pid_ = std::exchange(o.pid_, -1);
      reaped_ = o.reaped_;
      own_group_ = o.own_group_;
      pidfd_ = std::move(o.pidfd_);
      stdin_ = std::move(o.stdin_);
      stdout_ = std::move(o.stdout_);
      stderr_ = std::move(o.stderr_);
      interrupt_ = std::move(o.interrupt_);
    }
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Leaves a running child running; see the top of this file.
  ~Child() { release_to_reaper(); }

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The parent's ends of the pipes (invalid when that stream is not piped).
  // Take them over with `release()` to read or write them elsewhere, for
  // example asynchronously; close `stdin_pipe()` to give the child EOF.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Waits for the child to end and reaps it. Once reaped, further calls
  // return the same status.
  common::Result<ExitStatus> wait();
  // The status when the child has ended (reaping it), none while it runs.
  common::Result<std::optional<ExitStatus>> try_wait();
  // Ends the child with SIGKILL and reaps it (blocking until it is gone);
  // nothing happens when it was reaped already.
  common::Status kill();
  // Sends SIGKILL and returns at once; wait for the child afterwards (for
  // example asynchronously on its pidfd). Nothing happens once it is reaped.
  common::Status send_kill();
  // Whether `wait`, `try_wait` or `kill` has reaped the child.
  [[nodiscard]] bool reaped() const { return reaped_.has_value(); }
  // The status once the child has ended, none while it runs, without
  // reaping it: an ended child that is not reaped yet keeps its number, and
  // so its process group's, from being given to another process.
  common::Result<std::optional<ExitStatus>> status_if_ended();

  // Whether the child leads a process group of its own
  // (`SpawnOptions::own_process_group`).
  [[nodiscard]] bool own_group() const { return own_group_; }
  // Sends SIGKILL to the child and, when it leads a group of its own, to
  // every process in that group; returns at once. Also after the child has
  // ended, until it is reaped (see `status_if_ended`), to end what it left
  // running; nothing happens once it is reaped. A group found empty is no
  // failure.
  common::Status kill_group();

  // The child's pidfd, opened when it was started: readable once the child
  // has ended, for waiting on it in an event loop (`wait` or `try_wait`
  // still reap it).
  [[nodiscard]] const UniqueFd& pidfd() const { return pidfd_; }
  // A second descriptor for the same pidfd (close-on-exec), for an event
  // loop that takes ownership of the descriptor it waits on.
  common::Result<UniqueFd> open_pidfd() const;

 private:
  friend common::Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);
  Child() = default;
  // `waitpid` with `flags` until the child is reaped; none when WNOHANG
  // finds it still running.
  common::Result<std::optional<ExitStatus>> reap(int flags);
  // Hands a child that still runs to the reaper thread.
  void release_to_reaper() noexcept;

  pid_t pid_ = -1;
  std::optional<ExitStatus> reaped_;
  bool own_group_ = false;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_;
  // Killed on SIGINT or SIGTERM of a batch command until reaped.
  InterruptCleanup interrupt_;
};

// Starts `argv[0]` (looked up on PATH unless it holds a "/") with the
// arguments `argv[1..]`, the parent's environment and working directory
// unless `options` change them. Fails with the system's text ("No such file
// or directory (os error 2)", "Permission denied (os error 13)") when the
// program cannot be started; an empty vector, or an argument, a working
// directory or an environment entry holding a NUL byte, is refused ("argument
// contains a NUL byte"), never truncated.
common::Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct CapturedOutput {
  ExitStatus status;
  std::string out;  // empty unless stdout was piped
  std::string err;  // empty unless stderr was piped
};

// How much of a piped stream `run_captured` keeps. Reading always goes on
// to the end of the stream, so the child never blocks on a full pipe; bytes
// beyond `max_bytes` are dropped, from the front (`keep_tail`, for the last
// lines of an error log) or from the back.
struct CaptureLimit {
  std::size_t max_bytes = static_cast<std::size_t>(-1);
  bool keep_tail = false;
};

struct CaptureOptions {
  CaptureLimit out;
  CaptureLimit err;
};

// Adds `bytes` to `sink` within `limit`.
void append_captured(std::string& sink, const char* bytes, std::size_t n, const CaptureLimit& limit);

// Starts the program, reads its piped output streams to their end (both at
// once, so a child that fills one pipe cannot stall), and waits for it.
// Blocks the calling thread. A piped standard input gets EOF at once.
common::Result<CapturedOutput> run_captured(const std::vector<std::string>& argv,
                                            const SpawnOptions& options = {},
                                            const CaptureOptions& capture = {});

}  // namespace platform
