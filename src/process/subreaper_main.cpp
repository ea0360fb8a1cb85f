// quillmote-subreaper SEARCH_PATH PROGRAM [ARGUMENT...]
//
// Holds the whole process tree of one program that QuillMote starts
// (process::spawn with SpawnOptions::whole_process_tree), so that the tree ends
// with the program's run however the run ends: it is a child subreaper, so
// every orphan of the tree comes back to it, whatever session or process
// group it moved to, and it stays until the tree is gone.
//
// It is started with the program's standard streams, working directory and
// environment, its end of the socket to the server on descriptor 3
// (messages.hpp) and SIGTERM as its parent-death signal. It starts PROGRAM
// (looked up on SEARCH_PATH unless it holds a "/") as its own child, with
// SIGKILL as that child's parent-death signal, reports it, keeps none of
// the standard streams open, and then ends everything below it with SIGKILL
// when the server says End, when the server's end of the socket closes
// (the server is gone), when the server sends SIGTERM (its clean-up after
// an interrupt, or its death), when it finds itself with another parent
// (the server has died), or once the program has ended after a Detach. It
// exits as soon as the program has ended and nothing is left below it.
//
// Process group and terminal. The helper and the program run in a process
// group of their own, so that what the program signals to its group (a
// clean-up that ends "everything of mine", os.killpg(os.getpgrp(), ...))
// reaches its own tree and never the server or the server's other trees.
// The helper takes every catchable signal as a read: it never dies or stops
// of one, and acts only on the server's. A program that reads the terminal
// (or changes its settings) while the server's group holds the terminal's
// foreground is stopped by the terminal (SIGTTIN or SIGTTOU to the group);
// the helper then gives the foreground to its group and lets the program
// go on, so it reads what is typed, as it would in the server's group. A
// SIGTTIN or SIGTTOU that a process of the group sends to the group (an
// interactive shell that finds itself outside the foreground: kill(0,
// SIGTTIN)) counts as such a read. When the program ends (at the latest when
// the helper does) the foreground goes back to the server's group if that
// group held it before (when the helper started, or when the tree took it)
// and the tree left it with a group of its own or with one that has died: a
// program that ignores SIGTTOU may hand it on by itself (tcsetpgrp, as
// shells, pagers and editors do). While the group holds it, the terminal's
// keys reach this group: Ctrl-C, Ctrl-\ and a hangup are passed on to the
// server's group, as they would have reached it; Ctrl-Z gives the
// foreground back and stops the server's group, and the tree, stopped by
// the key, goes on once the server is continued. When the server's group
// does not hold the foreground (`open` in the background), a reader stays
// stopped until it does.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/pidfd.hpp"
#include "process/child_clone.hpp"
#include "process/descendants.hpp"
#include "process/standard_streams.hpp"
#include "process/subreaper_messages.hpp"
#include "process/terminal.hpp"

QM_STANDARD_STREAMS_FIRST

extern char** environ;

namespace {

using process::SubreaperMessage;
using process::SubreaperMessageKind;

// How often a tree that waits for the terminal (or for a stopped server to
// go on) looks again.
constexpr int kRetryMs = 100;
// How many looks a Ctrl-Z waits for the server to stop before the tree goes
// on anyway (a server's group that the terminal cannot stop: one no shell
// of the session holds).
constexpr int kStopLooks = 20;

// The program's stack until it runs.
alignas(16) char g_child_stack[process::kChildStack];

// What the helper takes as reads: every signal but those of a fault of its
// own (which must end it).
sigset_t handled_signals() {
  sigset_t set;
  sigfillset(&set);
  const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
  for (int sig : faults) sigdelset(&set, sig);
  return set;
}

class Helper {
 public:
  explicit Helper(int control) : control_(control), server_(::getppid()), home_(::getpgrp()) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (terminal_ >= 0) ::close(terminal_);
  }

  // Sends a message to the server, with `fd` when one is given; a server
  // that is gone is no failure.
  void send(SubreaperMessageKind kind, int value, int fd = -1) const {
    if (control_ < 0) return;
    SubreaperMessage m{kind, value};
    iovec iov{&m, sizeof m};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
      msg.msg_control = room;
      msg.msg_controllen = sizeof room;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    while (::sendmsg(control_, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }

  // A process group of its own for the helper and the program; without
  // one (it cannot fail for a child of the server) they stay in the
  // server's, and the terminal is left alone.
  void take_own_group() {
    if (::setpgid(0, 0) != 0) return;
    group_ = ::getpid();
    terminal_ = process::open_controlling_terminal();
    home_held_ = process::foreground_group(terminal_) == home_;
  }

  // Starts the program; false (the server told why) when it cannot run.
  bool start(char* search_path, char** argv) {
    process::ChildPlan plan;
    plan.file = argv[0];
    plan.search_path = search_path;
    plan.argv = argv;
    plan.envp = environ;
    // The streams the server left closed are the program's closed too:
    // the /dev/null in their place is the helper's own.
    const unsigned closed = process::standard_streams_closed_at_start();
    for (int fd = 0; fd < 3; ++fd) {
      if ((closed & (1U << fd)) != 0) plan.streams[fd] = process::kCloseStream;
    }
    // The program dies with this thread, the helper's only one.
    plan.death_signal = SIGKILL;
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    int error = 0;
    program_ = process::clone_child(plan, g_child_stack, sizeof g_child_stack, &error);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (program_ < 0) {
      send(SubreaperMessageKind::Failed, error);
      return false;
    }
    // Its own unreaped child, so the number names it.
    const int pidfd = platform::pidfd_open(program_);
    if (pidfd < 0) {
      error = errno;
      ::kill(program_, SIGKILL);
      while (::waitpid(program_, nullptr, 0) < 0 && errno == EINTR) {
      }
      send(SubreaperMessageKind::Failed, error);
      return false;
    }
    send(SubreaperMessageKind::Started, program_, pidfd);
    ::close(pidfd);
    return true;
  }

  // Waits for what ends the tree (see the top of this file); returns once
  // the tree is to be ended, or false when it has ended by itself.
  bool wait_for_the_end(int signals) {
    for (;;) {
      pollfd fds[2] = {{signals, POLLIN, 0}, {control_, POLLIN, 0}};  // (-1 is left out)
      const int timeout = waits_for_terminal_ || suspended_ != Suspended::No ? kRetryMs : -1;
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return true;  // cannot wait: end now
      bool end = false;
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (on_signal(info)) end = true;
      }
      if (server_gone()) end = true;
      if (control_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        SubreaperMessage m{};
        const ssize_t n = ::recv(control_, &m, sizeof m, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof m) && m.kind == SubreaperMessageKind::Detach) {
          // From now on the parent-death signal tells of the server's end.
          ::close(control_);
          control_ = -1;
          detached_ = true;
        } else if (n == static_cast<ssize_t>(sizeof m) && m.kind == SubreaperMessageKind::End) {
          end = true;
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          end = true;  // the server is gone
        }
      }
      if (!end) look_again();
      if (!reap_ended(false)) return false;
      if (end || (detached_ && program_ended_)) return true;
    }
  }

  // SIGKILL to everything below, again for what comes back, until nothing
  // is left.
  void end_process_tree() {
    do {
      (void)process::kill_descendants(::getpid());
    } while (reap_ended(true));
  }

  // The run's end: the foreground back to the server's group, if that
  // group held it, from where the tree left it (this group, another group
  // of the tree's, or a dead one).
  void give_back_terminal() {
    if (!has_own_group() || !home_held_) return;
    const pid_t left = process::foreground_to_take_back(terminal_, ::getpid(), home_, true);
    if (left > 0) (void)process::hand_foreground(terminal_, left, home_);
  }

 private:
  enum class Suspended {
    No,
    UntilTheServerStops,  // Ctrl-Z passed on; the server is to stop
    UntilTheServerGoesOn,
  };

  // Whether the server has gone: the helper has another parent now.
  bool server_gone() const { return ::getppid() != server_; }

  bool server_stopped() const {
    process::ProcessState st;
    return process::process_state(server_, st) && st.state == 'T';
  }

  bool has_own_group() const { return group_ != home_; }

  // Whether `info` is a signal that a process of this group sent to the
  // group (kill(0, ...), killpg), rather than to the helper from elsewhere:
  // its sender is in the group. A sender that is gone by now cannot be told
  // apart and counts as from elsewhere.
  bool sent_within_group(const signalfd_siginfo& info) const {
    if (info.ssi_code != SI_USER || !has_own_group()) return false;
    const auto sender = static_cast<pid_t>(info.ssi_pid);
    process::ProcessState st;
    return sender != ::getpid() && process::process_state(sender, st) && st.group == group_;
  }

  // Acts on one signal; true when it ends the tree.
  bool on_signal(const signalfd_siginfo& info) {
    // Sent by the terminal to the group in its foreground, rather than by
    // a process.
    const bool from_terminal = info.ssi_code == SI_KERNEL;
    switch (static_cast<int>(info.ssi_signo)) {
      case SIGTERM:
        // The server's word (its clean-up, or its parent-death signal). A
        // SIGTERM of the tree's own (a program that signals its group) is
        // the tree's business.
        return static_cast<pid_t>(info.ssi_pid) == server_;
      case SIGINT:
      case SIGQUIT:
      case SIGHUP:
        if (from_terminal && has_own_group() && !server_gone())
          ::killpg(home_, static_cast<int>(info.ssi_signo));
        return false;
      case SIGTSTP:
        if (from_terminal && has_own_group() && !server_gone()) {
          if (home_held_) (void)process::hand_foreground(terminal_, group_, home_);
          ::killpg(home_, SIGTSTP);
          suspended_ = Suspended::UntilTheServerStops;
          looks_ = 0;
        }
        return false;
      case SIGTTIN:
      case SIGTTOU:
        // The terminal's, for a read (or a change of its settings) from the
        // background; or the group's own, for one it is about to make.
        if (has_own_group() && terminal_ >= 0 && (from_terminal || sent_within_group(info))) {
          waits_for_terminal_ = true;
          look_again();
        }
        return false;
      default:
        return false;  // SIGCHLD: reaped below; anything else: ignored
    }
  }

  // The tree waits for the terminal or for a stopped server: sees whether
  // it may go on.
  void look_again() {
    if (suspended_ == Suspended::UntilTheServerStops) {
      if (server_stopped()) {
        suspended_ = Suspended::UntilTheServerGoesOn;
      } else if (++looks_ >= kStopLooks) {
        suspended_ = Suspended::No;
        ::killpg(group_, SIGCONT);
      }
      return;
    }
    if (suspended_ == Suspended::UntilTheServerGoesOn) {
      if (server_stopped()) return;
      suspended_ = Suspended::No;
      ::killpg(group_, SIGCONT);
      return;
    }
    if (!waits_for_terminal_) return;
    const pid_t foreground = process::foreground_group(terminal_);
    if (foreground != group_) {
      // Only from the server's group, and only while the server runs: the
      // terminal of a server in the background, or stopped, is not the
      // tree's to take.
      if (foreground != home_ || server_stopped() || server_gone() ||
          !process::hand_foreground(terminal_, home_, group_))
        return;
      home_held_ = true;
    }
    waits_for_terminal_ = false;
    ::killpg(group_, SIGCONT);
  }

  // Reaps every child that has ended (waiting for one first when `block`);
  // false once no child is left.
  bool reap_ended(bool block) {
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(-1, &status, block ? 0 : WNOHANG);
      if (r > 0) {
        if (r == program_ && !program_ended_) {
          program_ended_ = true;
          give_back_terminal();
          send(SubreaperMessageKind::Ended, status);
        }
        block = false;
        continue;
      }
      if (r == 0) return true;
      if (errno == EINTR) continue;
      return false;  // ECHILD
    }
  }

  int control_;
  const pid_t server_;
  const pid_t home_;     // the server's process group
  pid_t group_ = home_;  // the tree's
  int terminal_ = -1;
  // Whether the server's group has held the foreground during the run: at
  // the start, or when the tree took it from that group.
  bool home_held_ = false;
  bool waits_for_terminal_ = false;
  Suspended suspended_ = Suspended::No;
  int looks_ = 0;
  pid_t program_ = -1;
  bool program_ended_ = false;
  bool detached_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Helper helper(process::kSubreaperControlFd);
  // Every signal it may get comes as a read; the program starts with none
  // blocked (clone_child).
  const sigset_t handled = handled_signals();
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    helper.send(SubreaperMessageKind::Failed, errno);
    return 1;
  }
  helper.take_own_group();
  if (!helper.start(argv[1], argv + 2)) return 1;
  // The program has its streams; holding them would keep its readers
  // waiting after the whole tree has gone.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) {
      if (fd != null) ::dup2(null, fd);
    }
    if (null > 2) ::close(null);
  }
  if (helper.wait_for_the_end(signals)) helper.end_process_tree();
  helper.give_back_terminal();
  return 0;
}
