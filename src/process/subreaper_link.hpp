#pragma once
// The server's side of quillmote-subreaper (subreaper_main.cpp), the helper
// that holds the whole process tree of a child started with
// SpawnOptions::whole_process_tree: where the helper program is, and the
// messages to and from one helper. child.cpp starts the helper and talks to
// it; a helper that does not answer has its tree ended from here by the
// reaper and by the interrupt's clean-up too.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"

namespace process {

// The helper program, as own_files.hpp finds it: beside the executable
// (where the build puts it). Fails with "quillmote-subreaper is missing
// beside the executable", or with what is wrong with the file there.
common::Result<std::string> subreaper_program();

// How long a helper that was asked to act (End, or the program's end to
// tell) may take before it is woken again or, when it is stopped (a program
// may stop its parent), ended from here (end_process_tree_outright).
inline constexpr std::chrono::milliseconds kHelperAnswer{1000};
// How often a helper that is not stopped but has not answered is woken
// again before it is ended from here all the same.
inline constexpr int kHelperWakes = 5;

// Ends the tree of a helper that does not answer from this process: SIGKILL
// to every process below it (again for what comes back to it meanwhile,
// while it is there to take it), then to the helper itself, and the
// terminal's foreground back to this process's group from where the tree
// left it (foreground_to_take_back in terminal.hpp; `held_before`: this
// process's group held it when the helper was started). For the one who
// reaps `helper` (until then its number is the helper's), or for a helper
// just seen running (the interrupt's clean-up: the system hands a number
// out again only once it has gone round all the others); `helper_pidfd`
// names it.
void end_process_tree_outright(pid_t helper, int helper_pidfd, bool held_before);
// The same, where it is not known whether this process's group held the
// foreground before (the reaper's and the interrupt's clean-up): as if it
// did, since a tree whose helper could not give it back has misbehaved.
void end_process_tree_outright(pid_t helper, int helper_pidfd);

// The terminal's foreground back to this process's group from where the
// tree of `helper` left it, for a helper that ended without giving it back.
void take_back_terminal(pid_t helper, bool held_before);

class SubreaperLink {
 public:
  // What a helper that has just been started tells first.
  struct Program {
    pid_t pid = -1;
    platform::UniqueFd pidfd;
  };

  // Takes over the helper `helper` (its pidfd, and the server's end of the
  // socket) and waits for its word on the program: its pid and pidfd, or
  // the system's text for why it could not start (the helper is reaped
  // then). `held_terminal`: this process's group held the terminal's
  // foreground when the helper was started, so a helper ended from here
  // (or gone without a word) has the foreground taken back from its tree.
  static common::Result<SubreaperLink> started(pid_t helper, platform::UniqueFd helper_pidfd,
                                               platform::UniqueFd control, bool held_terminal,
                                               Program& program);

  SubreaperLink(SubreaperLink&&) noexcept = default;
  SubreaperLink& operator=(SubreaperLink&&) noexcept = default;
  SubreaperLink(const SubreaperLink&) = delete;
  SubreaperLink& operator=(const SubreaperLink&) = delete;
  ~SubreaperLink() = default;

  // The program's wait status once the helper has told of its end, none
  // while it runs; without waiting. A helper that ended without telling
  // (killed, or ended from here) counts as a program that a signal ended:
  // the program has its parent's death as its own death signal. A helper
  // that has not told of a program that has ended is woken, and ended from
  // here when it does not answer.
  common::Result<std::optional<int>> poll_ended();
  // Waits for the program's end and returns its wait status.
  common::Result<int> wait_ended();
  // Asks the helper to end the program, if it still runs, and everything
  // below it, waking it should it be stopped; returns at once. Only the
  // first call sends. A helper that has not ended kHelperAnswer later is
  // ended from here by the calls that follow.
  void end();
  // Leaves the rest to the helper, which ends what the program left as
  // soon as the program has ended, and closes the socket.
  void detach();
  // Reaps the helper (WNOHANG in `flags`: false while it still runs). It
  // ends once everything below it has.
  common::Result<bool> reap_helper(int flags);

  [[nodiscard]] pid_t helper_pid() const { return helper_; }
  [[nodiscard]] const platform::UniqueFd& helper_pidfd() const { return helper_pidfd_; }
  // Readable whenever poll_ended or reap_helper may find something new:
  // the helper's word, the program's or the helper's end, or the time by
  // which the helper should have answered.
  [[nodiscard]] const platform::UniqueFd& events() const { return events_; }
  // Whether end() was called: a helper that has not ended by end_by()
  // (twice kHelperAnswer after the first call) is to be ended from here.
  [[nodiscard]] bool end_sent() const { return end_sent_; }
  [[nodiscard]] std::chrono::steady_clock::time_point end_by() const { return end_by_; }
  platform::UniqueFd take_helper_pidfd() { return std::move(helper_pidfd_); }

 private:
  SubreaperLink() = default;
  // Makes `events_`, with a copy of the program's pidfd.
  common::Status watch(const platform::UniqueFd& program_pidfd);
  // Reads one message if there is one; the program's end is noted.
  common::Result<std::optional<int>> read_ended();
  void note_ended(int status);
  // Takes what `events_` has to tell: wakes a helper that owes an answer,
  // or ends it from here once it is overdue.
  void check();
  // The helper is woken and has kHelperAnswer to answer.
  void wake_and_wait_for_answer();

  pid_t helper_ = -1;
  platform::UniqueFd helper_pidfd_;
  platform::UniqueFd control_;
  platform::UniqueFd program_pidfd_;
  platform::UniqueFd timer_;
  platform::UniqueFd events_;  // an epoll set of the four above
  std::optional<int> ended_;   // the program's wait status
  bool end_sent_ = false;
  bool program_gone_ = false;  // its pidfd says so
  bool answer_due_ = false;
  bool held_terminal_ = false;
  int wakes_ = 0;
  std::chrono::steady_clock::time_point end_by_{};
};

}  // namespace process
