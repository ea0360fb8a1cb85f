#pragma once
// The server's side of quillmote-subreaper (src/subreaper/), the helper
// that holds the whole process tree of a child started with
// SpawnOptions::whole_tree: where the helper program is, and the messages to
// and from one helper. process.cpp starts the helper and is this file's one
// user.

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// The helper program: beside the executable (where the build puts it), or
// else where this build made it (for the test and benchmark programs).
// Fails with "quillmote-subreaper is missing beside the executable".
common::Result<std::string> subreaper_program();

class SubreaperLink {
 public:
  // What a helper that has just been started tells first.
  struct Program {
    pid_t pid = -1;
    UniqueFd pidfd;
  };

  // Takes over the helper `helper` (its pidfd, and the server's end of the
  // socket) and waits for its word on the program: its pid and pidfd, or
  // the system's text for why it could not start (the helper is reaped
  // then).
  static common::Result<SubreaperLink> started(pid_t helper, UniqueFd helper_pidfd, UniqueFd control,
                                               Program& program);

  SubreaperLink(SubreaperLink&&) noexcept = default;
  SubreaperLink& operator=(SubreaperLink&&) noexcept = default;
  SubreaperLink(const SubreaperLink&) = delete;
  SubreaperLink& operator=(const SubreaperLink&) = delete;
  ~SubreaperLink() = default;

  // The program's wait status once the helper has told of its end, none
  // while it runs; without waiting. A helper that ended without telling
  // (killed) counts as a program that a signal ended: the program has its
  // parent's death as its own death signal.
  common::Result<std::optional<int>> poll_ended();
  // Waits for the program's end and returns its wait status.
  common::Result<int> wait_ended();
  // Asks the helper to end the program, if it still runs, and everything
  // below it; returns at once. Only the first call sends.
  void end();
  // Leaves the rest to the helper, which ends what the program left as
  // soon as the program has ended, and closes the socket.
  void detach();
  // Reaps the helper (WNOHANG in `flags`: false while it still runs). It
  // ends once everything below it has.
  common::Result<bool> reap_helper(int flags);

  [[nodiscard]] pid_t helper_pid() const { return helper_; }
  [[nodiscard]] const UniqueFd& helper_pidfd() const { return helper_pidfd_; }
  [[nodiscard]] const UniqueFd& control() const { return control_; }
  UniqueFd take_helper_pidfd() { return std::move(helper_pidfd_); }

 private:
  SubreaperLink() = default;
  // Reads one message, waiting for it unless `wait` is false (none then
  // when there is nothing to read); the program's end is noted.
  common::Result<std::optional<int>> read_ended(bool wait);

  pid_t helper_ = -1;
  UniqueFd helper_pidfd_;
  UniqueFd control_;
  std::optional<int> ended_;  // the program's wait status
  bool end_sent_ = false;
};

}  // namespace platform
