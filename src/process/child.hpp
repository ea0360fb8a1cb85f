#pragma once
// Child processes: a program started from an argument vector (never through
// a shell), found on PATH when its name has no "/", with each standard
// stream taken from /dev/null, inherited, or connected to a pipe whose other
// end the parent keeps.
//
//   auto child = process::spawn({"ffmpeg", "-version"}, {.stdout_mode = process::Stdio::Null});
//   if (!child) return child.error();
//   auto status = child->wait();   // exit code, or none when a signal ended it
//
// Every descriptor the parent opens is close-on-exec, and the child closes
// every descriptor above its standard streams before it runs the program,
// so neither our pipes nor a library's stray descriptor leak into it. The
// child starts with the default SIGPIPE action and an empty signal mask
// whatever the parent ignores or blocks.
//
// No child outlives this process: every child is started from one thread that
// lives as long as the process, with a parent-death signal (SIGKILL), so it
// ends when the process does, however the process ends. What the child starts
// in turn goes with it only when its whole tree is tied to it
// (`SpawnOptions::whole_process_tree`): then a helper program,
// quillmote-subreaper, stands between this process and the child (the
// helper's parent-death signal is SIGTERM, on which it ends the tree) and
// holds every process the child starts, including those that move to a
// session or a process group of their own and those whose parents end, until
// the child is reaped or `kill_process_tree` ends them, or this process ends
// (by any signal, kill -9 included). The helper and the child run in a
// process group of their own, so that what the child signals to its group
// reaches its own tree only; the group borrows the terminal's foreground
// while this process's group holds it and the child reads the terminal
// (subreaper_main.cpp). A helper that the child stops is woken, and one that
// does not answer is ended with its tree from here (subreaper_link.hpp).
//
// Dropping a `Child` closes the parent's pipe ends but never kills the child:
// a run that is abandoned lets its program finish while this process lives
// (with `whole_process_tree`, what it left is ended once it has finished). An
// interrupt of a batch command or of the server (platform/interrupt.hpp) ends
// the children that still run, with their trees. A child dropped while it
// still runs is reaped by a process-wide reaper thread (reaper.hpp) when it
// ends, so a long-running server does not collect zombies.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/interrupt.hpp"
#include "platform/unique_fd.hpp"
#include "process/subreaper_link.hpp"

namespace process {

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
  // The child's whole process tree is tied to it (see the top of this
  // file): what it starts ends with it, at the latest when it is reaped.
  bool whole_process_tree = false;
};

// How a child ended: its exit code, or none when a signal ended it.
using ExitStatus = std::optional<int>;

class Child {
 public:
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)),
        reaped_(o.reaped_),
        subreaper_(std::exchange(o.subreaper_, std::nullopt)),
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
      subreaper_ = std::exchange(o.subreaper_, std::nullopt);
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
  platform::UniqueFd& stdin_pipe() { return stdin_; }
  platform::UniqueFd& stdout_pipe() { return stdout_; }
  platform::UniqueFd& stderr_pipe() { return stderr_; }

  // Waits for the child to end and reaps it (with `whole_process_tree`: once
  // what it left has been ended too). Once reaped, further calls return the
  // same status.
  common::Result<ExitStatus> wait();
  // The status when the child has ended and is reaped here, none while it
  // runs (with `whole_process_tree`: also while what it left is being ended,
  // which this call begins).
  common::Result<std::optional<ExitStatus>> try_wait();
  // Ends the child with SIGKILL (with its tree) and reaps it, blocking until
  // it is gone; nothing happens when it was reaped already.
  common::Status kill();
  // Sends SIGKILL (to the child and, with `whole_process_tree`, to its tree)
  // and returns at once; wait for the child afterwards (for example
  // asynchronously, see `open_reap_fd`). Nothing happens once it is reaped.
  common::Status send_kill();
  // Whether `wait`, `try_wait` or `kill` has reaped the child.
  [[nodiscard]] bool reaped() const { return reaped_.has_value(); }
  // The status once the child has ended, none while it runs, without reaping
  // it: what it left keeps running (with `whole_process_tree`, held for
  // `kill_process_tree`), and a child of its own that is not reaped yet keeps
  // its number from being given to another process.
  common::Result<std::optional<ExitStatus>> status_if_ended();

  // Whether the child's whole tree is tied to it
  // (`SpawnOptions::whole_process_tree`).
  [[nodiscard]] bool whole_process_tree() const { return subreaper_.has_value(); }
  // Sends SIGKILL to the child and, with `whole_process_tree`, to every
  // process of its tree; returns at once. Also after the child has ended,
  // until it is reaped (see `status_if_ended`), to end what it left running;
  // nothing happens once it is reaped. A tree found empty is no failure.
  common::Status kill_process_tree();

  // The child's pidfd, opened when it was started: readable once the child
  // has ended (`wait` or `try_wait` still reap it).
  [[nodiscard]] const platform::UniqueFd& pidfd() const { return pidfd_; }
  // A second descriptor for the same pidfd (close-on-exec), for an event
  // loop that takes ownership of the descriptor it waits on.
  common::Result<platform::UniqueFd> open_pidfd() const;
  // For an event loop, descriptors (close-on-exec, the caller's own) that
  // turn readable once `status_if_ended` knows the child has ended, and once
  // `try_wait` may find it reaped. Without `whole_process_tree` both are
  // pidfds.
  common::Result<platform::UniqueFd> open_end_fd() const;
  common::Result<platform::UniqueFd> open_reap_fd() const;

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
  // With `whole_process_tree`: the helper between this process and the child.
  std::optional<SubreaperLink> subreaper_;
  platform::UniqueFd pidfd_;
  platform::UniqueFd stdin_, stdout_, stderr_;
  // Ended on SIGINT or SIGTERM (platform/interrupt.hpp) until reaped.
  platform::InterruptCleanup interrupt_;
};

// Starts `argv[0]` (looked up on PATH unless it holds a "/") with the
// arguments `argv[1..]`, the parent's environment and working directory
// unless `options` change them. Fails with the system's text ("No such file
// or directory (os error 2)", "Permission denied (os error 13)") when the
// program cannot be started; an empty vector, or an argument, a working
// directory or an environment entry holding a NUL byte, is refused ("argument
// contains a NUL byte"), never truncated. With `whole_process_tree` it also
// fails when the helper program is missing or unusable ("quillmote-subreaper
// is missing beside the executable", "PATH is not executable (mode 0644)",
// own_files.hpp; "cannot run PATH: " and the system's text when it is no
// program the system can run).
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

}  // namespace process
