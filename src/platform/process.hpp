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
// Every descriptor the parent opens is close-on-exec, so concurrent spawns
// never leak one pipe into another child. The child starts with the default
// SIGPIPE action and an empty signal mask whatever the parent ignores or
// blocks. Dropping a `Child` closes the parent's pipe ends but neither kills
// nor reaps the child: call `wait` or `kill`.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

enum class Stdio {
  Null,     // /dev/null
  Inherit,  // the parent's own stream
  Pipe,     // a pipe; the parent's end is in the `Child`
};

struct SpawnOptions {
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  std::optional<std::filesystem::path> cwd;  // working directory of the child
};

// How a child ended: its exit code, or none when a signal ended it.
using ExitStatus = std::optional<int>;

class Child {
 public:
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)),
        reaped_(o.reaped_),
        stdin_(std::move(o.stdin_)),
        stdout_(std::move(o.stdout_)),
        stderr_(std::move(o.stderr_)) {}
  Child& operator=(Child&& o) noexcept {
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = o.reaped_;
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() = default;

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
  // Ends the child with SIGKILL and reaps it; nothing happens when it was
  // reaped already.
  common::Status kill();

  // A pidfd for the child (readable once it has ended), for waiting on it in
  // an event loop; `wait` or `try_wait` still reap it.
  common::Result<UniqueFd> open_pidfd() const;

 private:
  friend common::Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);
  Child() = default;
  // `waitpid` with `flags` until the child is reaped; none when WNOHANG
  // finds it still running.
  common::Result<std::optional<ExitStatus>> reap(int flags);

  pid_t pid_ = -1;
  std::optional<ExitStatus> reaped_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Starts `argv[0]` with the arguments `argv[1..]` and the parent's
// environment. Fails with the system's text ("No such file or directory (os
// error 2)") when the program cannot be started; an empty vector or an
// argument holding a NUL byte is refused, never truncated.
common::Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct CapturedOutput {
  ExitStatus status;
  std::string out;  // empty unless stdout was piped
  std::string err;  // empty unless stderr was piped
};

// Starts the program, reads its piped output streams to their end (both at
// once, so a child that fills one pipe cannot stall), and waits for it.
// Blocks the calling thread. A piped standard input gets EOF at once.
common::Result<CapturedOutput> run_captured(const std::vector<std::string>& argv,
                                            const SpawnOptions& options = {});

}  // namespace platform
