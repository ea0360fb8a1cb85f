#pragma once
// What the executable answers by itself, before it opens the commands'
// module (commands_module.hpp).

#include <optional>

#include "server/cli/cli.hpp"

namespace app {

// Writes what a command line that runs no command is answered with (a
// help text, a version, a usage error) to the stream it goes to, then ends
// the process with its status.
[[noreturn]] void answer_parse_exit(const server::ParseExit& exit);

// Answers a command line that runs no command as the commands would, and
// ends the process; returns when there is a command to run, or when the
// worker-count variable is not valid: the commands report that before
// anything else.
void answer_without_commands(int argc, char** argv);

}  // namespace app
