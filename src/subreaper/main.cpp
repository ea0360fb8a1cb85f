// quillmote-subreaper SEARCH_PATH PROGRAM [ARGUMENT...]
//
// Holds the whole process tree of one program that QuillMote starts
// (platform::spawn with SpawnOptions::whole_tree), so that the tree ends
// with the program's run however the run ends: it is a child subreaper, so
// every orphan of the tree comes back to it, whatever session or process
// group it moved to, and it stays until the tree is gone. It stays in the
// server's process group, and so does the program: a program in the
// terminal's foreground group can read the terminal.
//
// It is started with the program's standard streams, working directory and
// environment, its end of the socket to the server on descriptor 3
// (messages.hpp) and SIGTERM as its parent-death signal. It starts PROGRAM
// (looked up on SEARCH_PATH unless it holds a "/") as its own child, with
// SIGKILL as that child's parent-death signal, reports it, keeps none of
// the standard streams open, and then ends everything below it with SIGKILL
// when the server says End, when the server's end of the socket closes
// (the server is gone), when SIGTERM comes (the server's death, or its
// clean-up after an interrupt), or once the program has ended after a
// Detach. It exits as soon as the program has ended and nothing is left
// below it. SIGINT, SIGHUP and SIGQUIT from the terminal reach the program
// and the server themselves; the helper waits for what the server makes of
// them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "subreaper/child_clone.hpp"
#include "subreaper/descendants.hpp"
#include "subreaper/messages.hpp"

extern char** environ;

namespace {

using subreaper::Message;
using subreaper::MessageKind;

// The program's stack until it runs.
alignas(16) char g_child_stack[subreaper::kChildStack];

class Helper {
 public:
  explicit Helper(int control) : control_(control) {}

  // Sends a message to the server, with `fd` when one is given; a server
  // that is gone is no failure.
  void send(MessageKind kind, int value, int fd = -1) const {
    if (control_ < 0) return;
    Message m{kind, value};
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

  // Starts the program; false (the server told why) when it cannot run.
  bool start(char* search_path, char** argv) {
    subreaper::ChildPlan plan;
    plan.file = argv[0];
    plan.search_path = search_path;
    plan.argv = argv;
    plan.envp = environ;
    // The program dies with this thread, the helper's only one.
    plan.death_signal = SIGKILL;
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    int error = 0;
    program_ = subreaper::clone_child(plan, g_child_stack, sizeof g_child_stack, &error);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (program_ < 0) {
      send(MessageKind::Failed, error);
      return false;
    }
    // Its own unreaped child, so the number names it.
    const long pidfd = ::syscall(SYS_pidfd_open, program_, 0);
    if (pidfd < 0) {
      error = errno;
      ::kill(program_, SIGKILL);
      while (::waitpid(program_, nullptr, 0) < 0 && errno == EINTR) {
      }
      send(MessageKind::Failed, error);
      return false;
    }
    send(MessageKind::Started, program_, static_cast<int>(pidfd));
    ::close(static_cast<int>(pidfd));
    return true;
  }

  // Waits for what ends the tree (see the top of this file); returns once
  // the tree is to be ended, or false when it has ended by itself.
  bool wait_for_the_end(int signals) {
    for (;;) {
      pollfd fds[2] = {{signals, POLLIN, 0}, {control_, POLLIN, 0}};  // (-1 is left out)
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return true;      // cannot wait: end now
      bool end = false;
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGTERM) end = true;
      }
      if (control_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        Message m{};
        const ssize_t n = ::recv(control_, &m, sizeof m, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof m) && m.kind == MessageKind::Detach) {
          // From now on the parent-death signal tells of the server's end.
          ::close(control_);
          control_ = -1;
          detached_ = true;
        } else if (n == static_cast<ssize_t>(sizeof m) && m.kind == MessageKind::End) {
          end = true;
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          end = true;  // the server is gone
        }
      }
      if (!reap_ended(false)) return false;
      if (end || (detached_ && program_ended_)) return true;
    }
  }

  // SIGKILL to everything below, again for what comes back, until nothing
  // is left.
  void end_tree() {
    do {
      (void)subreaper::kill_descendants(::getpid());
    } while (reap_ended(true));
  }

 private:
  // Reaps every child that has ended (waiting for one first when `block`);
  // false once no child is left.
  bool reap_ended(bool block) {
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(-1, &status, block ? 0 : WNOHANG);
      if (r > 0) {
        if (r == program_ && !program_ended_) {
          program_ended_ = true;
          send(MessageKind::Ended, status);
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
  pid_t program_ = -1;
  bool program_ended_ = false;
  bool detached_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Helper helper(subreaper::kControlFd);
  // The signals it acts on, or must not die of, come as reads.
  sigset_t handled;
  sigemptyset(&handled);
  const int kHandled[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  for (int sig : kHandled) sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, nullptr);
  // Above the standard streams, which may be closed now and are given
  // /dev/null below.
  int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals >= 0 && signals < 4) {
    const int moved = ::fcntl(signals, F_DUPFD_CLOEXEC, 4);
    ::close(signals);
    signals = moved;
  }
  if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    helper.send(MessageKind::Failed, errno);
    return 1;
  }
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
  if (helper.wait_for_the_end(signals)) helper.end_tree();
  return 0;
}
