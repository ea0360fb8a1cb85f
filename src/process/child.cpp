#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/os_error.hpp"
#include "platform/pidfd.hpp"
#include "process/reaper.hpp"
#include "process/spawner.hpp"
#include "process/terminal.hpp"

extern char** environ;

namespace process {

using common::os_error;
using platform::InterruptCleanup;
using platform::UniqueFd;

namespace {

// A descriptor above the standard streams, close-on-exec, for the child to
// put on one of them.
common::Status above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return {};
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return os_error(errno);
  fd.reset(moved);
  return {};
}

// A pipe whose two ends are close-on-exec and above the standard streams, so
// that the child's dup2 onto 0, 1 or 2 always makes a fresh, inheritable
// copy (dup2 onto the same number would keep the close-on-exec flag).
common::Status make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  QM_TRY_VOID(above_standard_streams(read_end));
  return above_standard_streams(write_end);
}

// Connects the child's descriptor `target` as `mode` says: `child_end` gets
// what the child puts on `target` (closed in the parent after the start);
// for a pipe, `parent_end` gets the parent's end.
common::Status set_up_stream(int target, Stdio mode, UniqueFd& parent_end, UniqueFd& child_end) {
  switch (mode) {
    case Stdio::Inherit:
      return {};
    case Stdio::Null: {
      const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      child_end.reset(::open("/dev/null", flags | O_CLOEXEC));
      if (!child_end) return os_error(errno);
      return above_standard_streams(child_end);
    }
    case Stdio::Pipe: {
      UniqueFd read_end, write_end;
      QM_TRY_VOID(make_pipe(read_end, write_end));
      if (target == STDIN_FILENO) {
        parent_end = std::move(write_end);
        child_end = std::move(read_end);
      } else {
        parent_end = std::move(read_end);
        child_end = std::move(write_end);
      }
      return {};
    }
  }
  return {};
}

ExitStatus decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return std::nullopt;
}

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The child's environment as "NAME=value" entries: the parent's (unless
// cleared) with `changes` applied in order.
common::Result<std::vector<std::string>> child_environment(const SpawnOptions& options) {
  std::vector<std::string> entries;
  if (!options.clear_env) {
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  }
  for (const EnvChange& change : options.env) {
    if (change.name.empty() || change.name.find('=') != std::string::npos || has_nul(change.name))
      return common::Error("invalid environment variable name");
    if (change.value && has_nul(*change.value)) return common::Error("environment value contains a NUL byte");
    const std::string prefix = change.name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) entries.push_back(prefix + *change.value);
  }
  return entries;
}

// The socket pair between this process and a subreaper helper; the
// helper's end lies above 3, so that the child's dup2 onto 3 makes a fresh,
// inheritable copy.
common::Status make_control_socket(UniqueFd& ours, UniqueFd& theirs) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return os_error(errno);
  ours.reset(fds[0]);
  theirs.reset(fds[1]);
  if (theirs.get() > 3) return {};
  const int moved = ::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 4);
  if (moved < 0) return os_error(errno);
  theirs.reset(moved);
  return {};
}

// Starts the helper that runs the program of `plan` (`args` with their null
// pointer, found on `search_path`) and holds its tree, and waits for its
// word on the program. The helper learns of this process's end by SIGTERM,
// which it survives long enough to end the tree.
common::Result<SubreaperLink> start_through_subreaper(ChildPlan plan, const std::vector<char*>& args,
                                                      const std::string& search_path,
                                                      SubreaperLink::Program& program) {
  QM_TRY(const std::string helper, subreaper_program());
  std::vector<char*> helper_args = {const_cast<char*>(helper.c_str()),
                                    const_cast<char*>(search_path.c_str())};
  helper_args.insert(helper_args.end(), args.begin(), args.end());
  UniqueFd ours, theirs;
  QM_TRY_VOID(make_control_socket(ours, theirs));
  plan.file = helper.c_str();
  plan.argv = helper_args.data();
  plan.control = theirs.get();
  plan.death_signal = SIGTERM;
  // Seen before the program can hand the foreground on.
  const bool held_terminal = own_group_holds_foreground();
  bool at_exec = false;
  common::Result<pid_t> started = start_child(plan, &at_exec);
  // What the look-up could not see (a file that is no program of this
  // machine, say) is the helper's fault, not the child's; arguments too
  // long, or memory short, are the child's as they would be without it.
  if (!started) {
    const int err = started.error().errnum;
    if (at_exec && err != E2BIG && err != ENOMEM && err != EAGAIN)
      return started.error().prefixed("cannot run " + helper + ": ");
    return started.error();
  }
  const pid_t helper_pid = *started;
  theirs.reset();
  UniqueFd helper_pidfd(platform::pidfd_open(helper_pid));
  if (!helper_pidfd) {
    const int err = errno;
    ::kill(helper_pid, SIGTERM);  // it ends the program it may have started
    while (::waitpid(helper_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return os_error(err);
  }
  return SubreaperLink::started(helper_pid, std::move(helper_pidfd), std::move(ours), held_terminal, program);
}

}  // namespace

common::Result<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return common::Error("no program to run");
  for (const std::string& arg : argv) {
    if (has_nul(arg)) return common::Error("argument contains a NUL byte");
  }
  if (options.cwd && has_nul(options.cwd->native()))
    return common::Error("working directory contains a NUL byte");
  std::optional<std::vector<std::string>> env_entries;
  if (options.clear_env || !options.env.empty()) {
    QM_TRY(env_entries, child_environment(options));
  }

  Child child;
  UniqueFd child_ends[3];
  QM_TRY_VOID(set_up_stream(STDIN_FILENO, options.stdin_mode, child.stdin_, child_ends[0]));
  QM_TRY_VOID(set_up_stream(STDOUT_FILENO, options.stdout_mode, child.stdout_, child_ends[1]));
  QM_TRY_VOID(set_up_stream(STDERR_FILENO, options.stderr_mode, child.stderr_, child_ends[2]));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env_entries) {
    envp.reserve(env_entries->size() + 1);
    for (std::string& entry : *env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  // The parent's PATH as it is now, or the system's default, as for
  // posix_spawnp.
  const char* path_now = std::getenv("PATH");
  const std::string search_path = path_now ? path_now : "/bin:/usr/bin";

  ChildPlan plan;
  plan.file = args[0];
  plan.search_path = search_path.c_str();
  plan.argv = args.data();
  plan.envp = env_entries ? envp.data() : environ;
  for (int k = 0; k < 3; ++k) plan.streams[k] = child_ends[k].get();
  if (options.cwd) plan.cwd = options.cwd->c_str();
  plan.death_signal = SIGKILL;
  if (!options.whole_process_tree) {
    QM_TRY(const pid_t pid, start_child(plan));
    child.pid_ = pid;
    // Until it is reaped the pid stays ours, so the pidfd names this child.
    child.pidfd_.reset(platform::pidfd_open(pid));
    if (!child.pidfd_) {
      const int err = errno;
      (void)child.kill();
      return os_error(err);
    }
    child.interrupt_ = InterruptCleanup::kill_child(child.pidfd_.get());
    return child;  // the child's pipe ends close here, in the parent
  }

  SubreaperLink::Program program;
  QM_TRY(SubreaperLink link, start_through_subreaper(plan, args, search_path, program));
  child.pid_ = program.pid;
  child.pidfd_ = std::move(program.pidfd);
  // The helper ends the tree on SIGTERM, and then itself; one that has not
  // ended within the clean-up's wait has its tree ended from here.
  child.interrupt_ = InterruptCleanup::end_child(link.helper_pid(), link.helper_pidfd().get(), SIGTERM,
                                                 &end_process_tree_outright);
  child.subreaper_.emplace(std::move(link));
  return child;
}

common::Result<std::optional<ExitStatus>> Child::reap(int flags) {
  if (reaped_) return std::optional<ExitStatus>(*reaped_);
  if (pid_ <= 0) return common::Error("no child process");
  if (subreaper_) {
    // The program's end, then the end of what it left, then the helper's.
    std::optional<int> ended;
    if ((flags & WNOHANG) != 0) {
      QM_TRY(ended, subreaper_->poll_ended());
      if (!ended) return std::optional<ExitStatus>();
    } else {
      QM_TRY(ended, subreaper_->wait_ended());
    }
    subreaper_->end();
    QM_TRY(const bool gone, subreaper_->reap_helper(flags));
    if (!gone) return std::optional<ExitStatus>();
    reaped_ = decode_status(*ended);
    interrupt_ = {};
    return std::optional<ExitStatus>(*reaped_);
  }
  int wstatus = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &wstatus, flags);
    if (r == 0) return std::optional<ExitStatus>();  // still running (WNOHANG)
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return os_error(errno);
  }
  reaped_ = decode_status(wstatus);
  interrupt_ = {};
  return std::optional<ExitStatus>(*reaped_);
}

common::Result<ExitStatus> Child::wait() {
  QM_TRY(std::optional<ExitStatus> status, reap(0));
  return *status;
}

common::Result<std::optional<ExitStatus>> Child::try_wait() {
  return reap(WNOHANG);
}

common::Status Child::send_kill() {
  if (reaped_) return {};
  if (pid_ <= 0) return common::Error("no child process");
  if (subreaper_) {
    subreaper_->end();
    return {};
  }
  // The child stays a zombie until reaped, so its pid cannot have been
  // reused by now.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return os_error(errno);
  return {};
}

common::Result<std::optional<ExitStatus>> Child::status_if_ended() {
  if (reaped_) return std::optional<ExitStatus>(*reaped_);
  if (pid_ <= 0) return common::Error("no child process");
  if (subreaper_) {
    QM_TRY(std::optional<int> ended, subreaper_->poll_ended());
    if (!ended) return std::optional<ExitStatus>();
    return std::optional<ExitStatus>(decode_status(*ended));
  }
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == 0) return std::optional<ExitStatus>();  // still running
      if (info.si_code == CLD_EXITED) return std::optional<ExitStatus>(ExitStatus(info.si_status));
      return std::optional<ExitStatus>(ExitStatus());  // ended by a signal
    }
    if (errno != EINTR) return os_error(errno);
  }
}

common::Status Child::kill_process_tree() {
  // A child of its own, unreaped, has nothing below it that we can reach.
  return send_kill();
}

common::Status Child::kill() {
  if (reaped_) return {};
  QM_TRY_VOID(send_kill());
  auto status = wait();
  if (!status) return std::move(status).error();
  return {};
}

namespace {

common::Result<UniqueFd> duplicate(const UniqueFd& fd) {
  const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return os_error(errno);
  return UniqueFd(copy);
}

}  // namespace

common::Result<UniqueFd> Child::open_pidfd() const {
  if (pid_ <= 0) return common::Error("no child process");
  if (pidfd_) return duplicate(pidfd_);
  UniqueFd fd(platform::pidfd_open(pid_));
  if (!fd) return os_error(errno);
  // pidfds are always close-on-exec.
  return fd;
}

common::Result<UniqueFd> Child::open_end_fd() const {
  // The helper's word on the program's end, and what makes it owe one.
  if (subreaper_ && subreaper_->events()) return duplicate(subreaper_->events());
  return open_pidfd();
}

common::Result<UniqueFd> Child::open_reap_fd() const {
  if (subreaper_ && subreaper_->events()) return duplicate(subreaper_->events());
  return open_pidfd();
}

void Child::release_to_reaper() noexcept {
  if (pid_ > 0 && !reaped_) {
    // Most children that are dropped have ended already.
    auto done = try_wait();
    if (!done || !done->has_value()) {
      if (subreaper_) {
        // The helper ends what the child leaves once the child has ended,
        // then ends itself; the reaper collects the helper.
        // One that was told to end and has not is ended by the reaper.
        const bool told_to_end = subreaper_->end_sent();
        const auto end_by = subreaper_->end_by();
        subreaper_->detach();
        reap_when_ended(subreaper_->helper_pid(), subreaper_->take_helper_pidfd(), std::move(interrupt_),
                        told_to_end ? std::optional(end_by) : std::nullopt);
      } else {
        reap_when_ended(pid_, std::move(pidfd_), std::move(interrupt_));
      }
    }
  }
  pid_ = -1;
  subreaper_.reset();
  pidfd_.reset();
  interrupt_ = {};
}

void append_captured(std::string& sink, const char* bytes, std::size_t n, const CaptureLimit& limit) {
  if (limit.max_bytes == 0) return;
  if (!limit.keep_tail) {
    if (sink.size() < limit.max_bytes) sink.append(bytes, std::min(n, limit.max_bytes - sink.size()));
    return;
  }
  if (n >= limit.max_bytes) {
    sink.assign(bytes + (n - limit.max_bytes), limit.max_bytes);
    return;
  }
  const std::size_t total = sink.size() + n;
  if (total > limit.max_bytes) sink.erase(0, total - limit.max_bytes);
  sink.append(bytes, n);
}

common::Result<CapturedOutput> run_captured(const std::vector<std::string>& argv, const SpawnOptions& options,
                                            const CaptureOptions& capture) {
  QM_TRY(Child child, spawn(argv, options));
  child.stdin_pipe().reset();

  CapturedOutput result;
  pollfd fds[2] = {{child.stdout_pipe().get(), POLLIN, 0}, {child.stderr_pipe().get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const CaptureLimit* limits[2] = {&capture.out, &capture.err};
  common::Status read_failed;
  for (;;) {
    int open_count = 0;
    for (const pollfd& p : fds) open_count += p.fd >= 0 ? 1 : 0;
    if (open_count == 0) break;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      read_failed = os_error(errno);
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[16384];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        append_captured(*sinks[k], buf, static_cast<std::size_t>(n), *limits[k]);
      } else if (n == 0 || errno != EINTR) {
        if (n < 0 && read_failed.ok()) read_failed = os_error(errno);
        fds[k].fd = -1;
      }
    }
  }
  child.stdout_pipe().reset();
  child.stderr_pipe().reset();
  if (!read_failed) {
    (void)child.kill();
    return std::move(read_failed).error();
  }
  QM_TRY(result.status, child.wait());
  return result;
}

}  // namespace process
