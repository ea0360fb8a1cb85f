/*
 * Talks to the subreaper helper process over a control socket. started waits for the helper's
 * first message, which brings the program's pid and pidfd, and read_ended turns later messages
 * into the program's wait status. end, detach and reap_helper close the link. Once known, the
 * status is kept in ended_ and returned from then on, and reap_helper clears the helper's pid,
 * pidfd and socket after reaping it.
 */
#include "platform/subreaper_link.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/os_error.hpp"
#include "subreaper/messages.hpp"

namespace platform {

using common::os_error;
using subreaper::Message;
using subreaper::MessageKind;

namespace {

// The wait status of a program that a SIGKILL ended.
constexpr int kKilledStatus = SIGKILL;

// One message from the helper, and the descriptor that came with it (none
// when there was none). Zero bytes: the helper has gone.
struct Received {
  // -1 means nothing to read yet (non-blocking), 0 means the helper closed the socket, and
  // sizeof(Message) means a whole message.
  ssize_t bytes = 0;
  Message message{};
  UniqueFd fd;
};

common::Result<Received> receive(int control, bool wait) {
  Received got;
  iovec iov{&got.message, sizeof got.message};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = room;
  msg.msg_controllen = sizeof room;
  for (;;) {
    // EAGAIN is reported as bytes -1, not as an error; a received descriptor is made close-on-exec
    // as it arrives.
    got.bytes = ::recvmsg(control, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
    if (got.bytes >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      got.bytes = -1;
      return got;
    }
    return os_error(errno);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    // With several descriptor headers, only the last one is kept.
    got.fd.reset(fd);
  }
  return got;
}

bool is_message(const Received& got, MessageKind kind) {
  // A short read never matches any kind.
  return got.bytes == static_cast<ssize_t>(sizeof(Message)) && got.message.kind == kind;
}

}  // namespace

common::Result<std::string> subreaper_program() {
  // Searched once per process: beside the executable first, then the build's QM_SUBREAPER_PROGRAM;
  // each must be executable.
  static const common::Result<std::string> found = []() -> common::Result<std::string> {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const std::filesystem::path beside = exe.parent_path() / subreaper::kProgramName;
      if (::access(beside.c_str(), X_OK) == 0) return beside.native();
    }
    if (::access(QM_SUBREAPER_PROGRAM, X_OK) == 0) return std::string(QM_SUBREAPER_PROGRAM);
    return common::Error(std::string(subreaper::kProgramName) + " is missing beside the executable");
  }();
  return found;
}

common::Result<SubreaperLink> SubreaperLink::started(pid_t helper, UniqueFd helper_pidfd, UniqueFd control,
                                                     Program& program) {
  SubreaperLink link;
  link.helper_ = helper;
  link.helper_pidfd_ = std::move(helper_pidfd);
  link.control_ = std::move(control);
  // Blocks until the helper's first message; success needs Started with a descriptor, and its
  // value is the program's pid.
  common::Result<Received> got = receive(link.control_.get(), true);
  if (got && is_message(*got, MessageKind::Started) && got->fd) {
    program.pid = got->message.value;
    program.pidfd = std::move(got->fd);
    return link;
  }
  // A Failed message carries an errno value.
  common::Error why = !got                                    ? got.error()
                      : is_message(*got, MessageKind::Failed) ? os_error(got->message.value)
                                                              : common::Error("the subreaper ended early");
  // Whatever it is up to, it ends now.
  link.end();
  (void)link.reap_helper(0);
  return why;
}

common::Result<std::optional<int>> SubreaperLink::read_ended(bool wait) {
  // A known status is returned from the cache without reading the socket.
  if (ended_) return ended_;
  if (!control_) return common::Error("no child process");
  QM_TRY(Received got, receive(control_.get(), wait));
  if (got.bytes < 0) return std::optional<int>();  // nothing yet
  if (is_message(got, MessageKind::Ended)) {
    ended_ = got.message.value;
  } else if (got.bytes == 0) {
    ended_ = kKilledStatus;  // the helper has gone without a word, and the program with it
  }
  // Any other message leaves the status unknown, so none is returned.
  return ended_;
}

common::Result<std::optional<int>> SubreaperLink::poll_ended() {
  return read_ended(false);
}

common::Result<int> SubreaperLink::wait_ended() {
  // Loops because a message other than Ended makes read_ended return none even while waiting.
  for (;;) {
    QM_TRY(std::optional<int> status, read_ended(true));
    if (status) return *status;
  }
}

void SubreaperLink::end() {
  if (end_sent_ || !control_) return;
  // End is sent at most once. MSG_NOSIGNAL turns a closed socket into an error instead of SIGPIPE,
  // MSG_DONTWAIT keeps the send from blocking, and only EINTR is retried.
  end_sent_ = true;
  const Message m{MessageKind::End, 0};
  // A helper that has gone has nothing left to end.
  while (::send(control_.get(), &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

void SubreaperLink::detach() {
  if (!control_) return;
  const Message m{MessageKind::Detach, 0};
  while (::send(control_.get(), &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
  // Without the socket, read_ended fails with "no child process" unless a status was already kept.
  control_.reset();
}

common::Result<bool> SubreaperLink::reap_helper(int flags) {
  // Returns true once the helper is reaped or when there is none; with WNOHANG, it returns false
  // while the helper still runs.
  if (helper_ <= 0) return true;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(helper_, &status, flags);
    if (r == 0) return false;
    if (r == helper_) break;
    if (r < 0 && errno == EINTR) continue;
    return os_error(errno);
  }
  helper_ = -1;
  helper_pidfd_.reset();
  control_.reset();
  return true;
}

}  // namespace platform
