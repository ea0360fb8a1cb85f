#pragma once
// The process entry, all the executable holds: it reads the worker count
// and the command line once, answers by itself what runs no command (a help
// text, a version, a usage error, an invalid worker count) and opens the
// commands' module (commands_module.hpp) for the rest, handing it what it
// read as one plan.

#include "server/cli/cli.hpp"

namespace app {

// Writes what a command line that runs no command is answered with (a
// help text, a version, a usage error) to the stream it goes to, then ends
// the process with its status.
[[noreturn]] void answer_parse_exit(const server::ParseExit& exit);

// The whole process; `commands_built_at` is where this build made the
// commands' module. Ends the process.
[[noreturn]] void launch(int argc, char** argv, const char* commands_built_at);

}  // namespace app
