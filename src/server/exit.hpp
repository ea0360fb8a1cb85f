#pragma once
// A command's own output, and ending the process from inside a command:
// standard output is flushed, then the process ends at once. Running tasks,
// blocking jobs and other threads are not waited for, and no destructor
// runs.

#include <string_view>

namespace server {

inline constexpr int kExitFailure = 1;    // a command failed; its message is on standard error
inline constexpr int kExitUsage = 2;      // the command line could not be used
inline constexpr int kExitRuntime = 101;  // the runtime could not be built

// Writes `text` to standard output and flushes it at once, so that standard
// output and standard error keep their order when both go to one place.
void print_out(std::string_view text);

[[noreturn]] void exit_now(int status);

// Writes "error: ", `message` and a newline to standard error, then
// `exit_now(1)`.
[[noreturn]] void exit_with_error(std::string_view message);

}  // namespace server
