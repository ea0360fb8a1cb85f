#pragma once
// Ending the process from a command: standard output is flushed, then the
// process ends at once. Running tasks, blocking jobs and other threads are
// not waited for, and no destructor runs.

#include <string_view>

#include "common/result.hpp"

namespace app {

// A command line that cannot be used ends with server::kUsageErrorStatus
// (server/cli/cli.hpp), which the parser puts in the ParseExit it answers.
inline constexpr int kExitFailure = 1;    // a command failed; its message is on standard error
inline constexpr int kExitRuntime = 101;  // the runtime could not be built

[[noreturn]] void exit_now(int status);

// Writes "Failed building the Runtime: ", `reason` and a newline to standard
// error, then `exit_now(kExitRuntime)`: a runtime that cannot be built, or
// whose worker count is invalid.
[[noreturn]] void runtime_failed(std::string_view reason);

// Writes "error: ", the error's message and a newline to standard error,
// then `exit_now(1)`; for a module that could not be had (`module_missing`),
// the same line with status 127 (platform::module_failed); for a worker
// process that ended without its work (`worker_ended`), no line, and the
// process ends as the worker did (process::end_as_worker_ended).
[[noreturn]] void exit_with_error(const common::Error& error);

}  // namespace app
