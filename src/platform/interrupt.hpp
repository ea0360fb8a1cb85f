#pragma once
// Clean-up when a batch command is interrupted (SIGINT, SIGTERM): what the
// process made for the run only (temporary files and directories) and the
// programs it started must not outlive it.
//
//   QM_TRY_VOID(platform::install_interrupt_cleanup());
//   auto dir = platform::create_temp_dir("quillmote-video-");
//   platform::InterruptCleanup keep = platform::InterruptCleanup::remove_path(*dir);
//   ...   // an interrupt from here on removes the directory
//
// On the first of the two signals, a thread of its own: marks the process
// as interrupted (work that checks `interrupt_requested` starts nothing
// new), ends every registered child (SIGKILL; the helper that holds a
// child's whole tree gets SIGTERM, on which it ends the tree and then
// itself) and waits briefly for them to be gone (a helper that is not is
// ended with its tree from here), removes every registered
// path (a directory with everything in it), and then ends the process by
// the same signal, with its default action, so that the parent sees the
// signal as the cause.
//
// Registration is cheap and works whether or not the handlers are
// installed; without them a signal ends the process as it always would.
// Spawned children, forked workers (process/worker.hpp) and the hidden files
// of `FileReplacement` register themselves.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace platform {

class InterruptCleanup {
 public:
  InterruptCleanup() = default;
  InterruptCleanup(InterruptCleanup&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  InterruptCleanup& operator=(InterruptCleanup&& o) noexcept;
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
  // Unregisters (nothing is removed or killed).
  ~InterruptCleanup();

  // `path` (a file, or a directory with everything below it; a link is
  // removed, not followed) is removed on an interrupt while the handle
  // lives. Registered after the interrupt began, it is removed at once.
  static InterruptCleanup remove_path(std::filesystem::path path);
  // The hidden files of replacements (file_io.hpp) that processes gone
  // left in `dir` are removed on an interrupt, once the children registered
  // have ended: those of worker processes that the clean-up killed midway.
  static InterruptCleanup remove_stale_replacements(std::filesystem::path dir);
  // The child behind `pidfd` (a duplicate is kept, so the caller's
  // descriptor stays its own) gets `signal` on an interrupt while the
  // handle lives (at once when the interrupt began already), and the
  // clean-up waits a moment for it to end.
  static InterruptCleanup kill_child(int pidfd, int signal = SIGKILL);
  // For a child that stands for more than itself, as the helper that holds
  // a child's whole process tree does (process/subreaper_link.hpp): `pid`
  // (`pidfd` is its pidfd, duplicated) gets `signal` and is then woken
  // (SIGCONT), should it be stopped; one that has not ended within the
  // clean-up's wait gets `overdue(pid, pidfd)` from the clean-up's thread.
  static InterruptCleanup end_child(pid_t pid, int pidfd, int signal, void (*overdue)(pid_t pid, int pidfd));

  [[nodiscard]] bool active() const { return id_ != 0; }

 private:
  explicit InterruptCleanup(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Installs the SIGINT and SIGTERM handlers and starts the clean-up thread.
// Idempotent. Fails with the system's text when the thread or its pipe
// cannot be made.
common::Status install_interrupt_cleanup();

// True once SIGINT or SIGTERM arrived with the handlers installed.
[[nodiscard]] bool interrupt_requested();

// For the process's exit paths: once an interrupt arrived, waits for its
// clean-up to finish and ends the process by the signal (so that a run
// that fails because its child was killed neither reports that failure nor
// exits before the clean-up is done); otherwise returns at once.
void end_if_interrupted();

// Ends the process as SIGINT or SIGTERM `sig` arriving here would: with the
// handlers installed in this process, once the clean-up is done (the first
// signal's, should one have come already); without them (in a process
// forked from the one that installed them too) at once, by the signal.
[[noreturn]] void end_as_interrupted(int sig);

// Ends the process by `sig` with the signal's default action (no handler,
// no clean-up), unblocked on the calling thread first.
[[noreturn]] void end_by_signal(int sig);

// The number of registered paths and children (for tests).
std::size_t interrupt_cleanup_entries();

}  // namespace platform
