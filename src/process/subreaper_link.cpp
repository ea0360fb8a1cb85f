#include "process/subreaper_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "common/os_error.hpp"
#include "platform/own_files.hpp"
#include "platform/pidfd.hpp"
#include "process/descendants.hpp"
#include "process/subreaper_messages.hpp"
#include "process/terminal.hpp"

namespace process {

using common::os_error;
using platform::own_file;
using platform::OwnFileUse;
using platform::UniqueFd;

namespace {

// The wait status of a program that a SIGKILL ended.
constexpr int kKilledStatus = SIGKILL;

// One message from the helper, and the descriptor that came with it (none
// when there was none). Zero bytes: the helper has gone.
struct Received {
  ssize_t bytes = 0;
  SubreaperMessage message{};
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
    got.fd.reset(fd);
  }
  return got;
}

bool is_message(const Received& got, SubreaperMessageKind kind) {
  return got.bytes == static_cast<ssize_t>(sizeof(SubreaperMessage)) && got.message.kind == kind;
}

// What of `SubreaperLink::events_` became ready.
enum EventSource : std::uint32_t { kControl = 1, kProgram, kHelper, kTimer };

bool stopped(pid_t pid) {
  ProcessState st;
  return process_state(pid, st) && st.state == 'T';
}

// Whether the process behind `pidfd` still runs (a pidfd turns readable
// once its process has ended).
bool still_runs(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return r == 0;
}

// Waits until `fd` is readable or `timeout` has passed (negative: no
// limit); false at the limit.
bool readable_within(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return r != 0;
}

common::Status add_event(int epoll, int fd, std::uint32_t events, EventSource source) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u32 = source;
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) return os_error(errno);
  return {};
}

}  // namespace

void take_back_terminal(pid_t helper, bool held_before) {
  const int terminal = open_controlling_terminal();
  if (terminal < 0) return;
  const pid_t home = ::getpgrp();
  const pid_t left = foreground_to_take_back(terminal, helper, home, held_before);
  if (left > 0) (void)hand_foreground(terminal, left, home);
  ::close(terminal);
}

void end_process_tree_outright(pid_t helper, int helper_pidfd, bool held_before) {
  // Where the tree left the foreground is seen while the tree is there;
  // it is taken back once the tree has its SIGKILL.
  const int terminal = open_controlling_terminal();
  const pid_t home = ::getpgrp();
  const pid_t left = foreground_to_take_back(terminal, helper, home, held_before);
  // While the helper is there (stopped, say), what loses its parent comes
  // back to it, to be found by the next round; a round that finds nothing
  // running below it is the last. The rounds are bounded: a process that
  // takes long to die (in the middle of a disk read) has its SIGKILL.
  constexpr int kRounds = 64;
  for (int round = 0; round < kRounds && still_runs(helper_pidfd); ++round) {
    if (kill_descendants(helper) == 0) break;
  }
  (void)platform::pidfd_signal(helper_pidfd, SIGKILL);
  if (terminal < 0) return;
  if (left > 0) (void)hand_foreground(terminal, left, home);
  ::close(terminal);
}

void end_process_tree_outright(pid_t helper, int helper_pidfd) {
  end_process_tree_outright(helper, helper_pidfd, true);
}

common::Result<std::string> subreaper_program() {
  return own_file(kSubreaperProgram, QM_SUBREAPER_PROGRAM, OwnFileUse::Run);
}

common::Result<SubreaperLink> SubreaperLink::started(pid_t helper, UniqueFd helper_pidfd, UniqueFd control,
                                                     bool held_terminal, Program& program) {
  SubreaperLink link;
  link.helper_ = helper;
  link.held_terminal_ = held_terminal;
  link.helper_pidfd_ = std::move(helper_pidfd);
  link.control_ = std::move(control);
  // A program may stop the helper before the helper has told of it: a
  // stopped helper is woken (a moment of running is all it needs), and one
  // that stays stopped for kHelperAnswer is ended.
  constexpr int kLookMs = 10;
  constexpr int kWakes = static_cast<int>(kHelperAnswer.count()) / kLookMs;
  for (int wakes = 0; !readable_within(link.control_.get(), kLookMs);) {
    if (!stopped(link.helper_)) continue;
    if (++wakes > kWakes) break;
    (void)platform::pidfd_signal(link.helper_pidfd_.get(), SIGCONT);
  }
  common::Result<Received> got = receive(link.control_.get(), false);
  if (got && is_message(*got, SubreaperMessageKind::Started) && got->fd) {
    program.pid = got->message.value;
    program.pidfd = std::move(got->fd);
    common::Status watched = link.watch(program.pidfd);
    if (watched) return link;
    got = std::move(watched).error();
  }
  common::Error why = !got                                             ? got.error()
                      : is_message(*got, SubreaperMessageKind::Failed) ? os_error(got->message.value)
                      : got->bytes < 0 ? common::Error(std::string(kSubreaperProgram) + " did not answer")
                                       : common::Error("the subreaper ended early");
  // Whatever it is up to, it ends now.
  end_process_tree_outright(link.helper_, link.helper_pidfd_.get(), link.held_terminal_);
  while (::waitpid(link.helper_, nullptr, 0) < 0 && errno == EINTR) {
  }
  return why;
}

common::Status SubreaperLink::watch(const UniqueFd& program_pidfd) {
  program_pidfd_.reset(::fcntl(program_pidfd.get(), F_DUPFD_CLOEXEC, 0));
  if (!program_pidfd_) return os_error(errno);
  timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!timer_) return os_error(errno);
  events_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!events_) return os_error(errno);
  QM_TRY_VOID(add_event(events_.get(), control_.get(), EPOLLIN, kControl));
  // Once is enough: the program's end is noted the first time.
  QM_TRY_VOID(add_event(events_.get(), program_pidfd_.get(), EPOLLIN | EPOLLONESHOT, kProgram));
  QM_TRY_VOID(add_event(events_.get(), helper_pidfd_.get(), EPOLLIN, kHelper));
  return add_event(events_.get(), timer_.get(), EPOLLIN, kTimer);
}

void SubreaperLink::note_ended(int status) {
  if (ended_) return;
  ended_ = status;
  // Nothing more to hear: a closed socket would keep the set readable.
  if (events_ && control_) ::epoll_ctl(events_.get(), EPOLL_CTL_DEL, control_.get(), nullptr);
}

common::Result<std::optional<int>> SubreaperLink::read_ended() {
  if (ended_) return ended_;
  if (!control_) return common::Error("no child process");
  QM_TRY(Received got, receive(control_.get(), false));
  if (got.bytes < 0) return std::optional<int>();  // nothing yet
  if (is_message(got, SubreaperMessageKind::Ended)) {
    note_ended(got.message.value);
  } else if (got.bytes == 0) {
    // The helper has gone without a word, and the program with it; it may
    // have held the terminal.
    note_ended(kKilledStatus);
    take_back_terminal(helper_, held_terminal_);
  }
  return ended_;
}

void SubreaperLink::wake_and_wait_for_answer() {
  (void)platform::pidfd_signal(helper_pidfd_.get(), SIGCONT);
  const auto at = std::chrono::steady_clock::now() + kHelperAnswer;
  if (timer_) {
    itimerspec when{};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kHelperAnswer).count();
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    (void)::timerfd_settime(timer_.get(), 0, &when, nullptr);
  }
  if (!answer_due_) end_by_ = at + kHelperAnswer;
  answer_due_ = true;
}

void SubreaperLink::check() {
  if (!events_ || helper_ <= 0) return;
  epoll_event ready[4];
  int n;
  while ((n = ::epoll_wait(events_.get(), ready, 4, 0)) < 0 && errno == EINTR) {
  }
  bool program_gone = false;
  bool overdue = false;
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.u32 == kProgram) program_gone = true;
    if (ready[i].data.u32 == kTimer) {
      std::uint64_t expirations = 0;
      overdue = ::read(timer_.get(), &expirations, sizeof expirations) == sizeof expirations;
    }
  }
  if (program_gone && !program_gone_) {
    program_gone_ = true;
    // The helper tells of it at once, unless it is stopped.
    if (!ended_) wake_and_wait_for_answer();
  }
  if (!overdue || !answer_due_ || !still_runs(helper_pidfd_.get())) return;
  const bool owes_answer = end_sent_ || !ended_;
  if (!owes_answer) return;
  if (!stopped(helper_) && ++wakes_ < kHelperWakes) {
    wake_and_wait_for_answer();  // busy, not stuck
    return;
  }
  end_process_tree_outright(helper_, helper_pidfd_.get(), held_terminal_);
  note_ended(ended_.value_or(kKilledStatus));
}

common::Result<std::optional<int>> SubreaperLink::poll_ended() {
  QM_TRY(std::optional<int> status, read_ended());
  // Also once the program's end is known: the helper may still owe its own.
  check();
  if (status) return status;
  return read_ended();
}

common::Result<int> SubreaperLink::wait_ended() {
  for (;;) {
    QM_TRY(std::optional<int> status, poll_ended());
    if (status) return *status;
    (void)readable_within(events_.get(), -1);
  }
}

void SubreaperLink::end() {
  if (end_sent_ || !control_) return;
  end_sent_ = true;
  const SubreaperMessage m{SubreaperMessageKind::End, 0};
  // A helper that has gone has nothing left to end.
  while (::send(control_.get(), &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
  // A stopped helper would not read it.
  wakes_ = 0;
  wake_and_wait_for_answer();
}

void SubreaperLink::detach() {
  if (!control_) return;
  const SubreaperMessage m{SubreaperMessageKind::Detach, 0};
  while (::send(control_.get(), &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
  (void)platform::pidfd_signal(helper_pidfd_.get(), SIGCONT);
  control_.reset();
}

common::Result<bool> SubreaperLink::reap_helper(int flags) {
  if (helper_ <= 0) return true;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(helper_, &status, WNOHANG);
    if (r == helper_) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return os_error(errno);
    // Still there: what it says is taken, and it is ended from here once
    // it is overdue.
    (void)poll_ended();
    if ((flags & WNOHANG) != 0) return false;
    (void)readable_within(events_.get(), -1);
  }
  helper_ = -1;
  helper_pidfd_.reset();
  control_.reset();
  events_.reset();
  return true;
}

}  // namespace process
