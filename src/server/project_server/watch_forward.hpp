#pragma once
// The project file watcher's forwarding: a recursive watch of the project
// whose results the watcher's thread hands, blocking while 128 wait, to one
// task that broadcasts each created or modified file (never a directory,
// never a removal, never a file the editor itself saved less than 2 seconds
// before, never the hidden file of a save or an export) as its path relative
// to the project to the state's sessions (AppState::send_file_changed).
//
//   QM_CO_TRY_VOID(server::start_file_watcher(".", std::filesystem::current_path(ec), state));
//
// Nothing here logs; results of the watcher that are errors are dropped.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "server/project_server/app_state.hpp"
#include "server/runtime/task.hpp"

namespace server {

inline constexpr std::size_t kWatchChannelCapacity = 128;

// Starts watching `root` (with its directories, later ones included) and
// spawns the forwarding task on the runtime's workers, which keeps the
// watcher alive. `project_dir` is the directory the sent paths are relative
// to (the current directory; empty when it cannot be read). Fails with
// "failed to create file watcher: …" or "failed to watch project
// directory: …"; nothing is left running then.
//
// The handle is for stopping it before the runtime goes away (cancel, then
// join: that also ends the watcher's thread); the task never ends by itself
// while the watcher runs, and nobody has to wait for it.
common::Result<JoinHandle> start_file_watcher(const std::filesystem::path& root,
                                              std::filesystem::path project_dir, AppState state);

// Cancels the task of `start_file_watcher` and waits until it, and with it
// the watcher's thread, has ended. Whoever ends the process after the
// watcher started calls this first: the runtime must not go away under a
// thread that still hands it results.
boost::asio::awaitable<void> stop_file_watcher(const JoinHandle& watching);

// `path` below `base`, compared component by component ("." components
// ignored); `path` itself when it does not lie under `base`. A relative
// `path` is taken as relative to the current directory, which is the
// project, so only its "." components go.
std::filesystem::path relative_to_project(const std::filesystem::path& path,
                                          const std::filesystem::path& base);

}  // namespace server
