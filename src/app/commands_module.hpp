#pragma once
// The commands as a module of their own, quillmote-commands.so beside the
// executable (platform/modules.hpp). The executable (launch.hpp) answers
// help, versions and usage errors by itself and opens the module only to
// run a command: those answers then load none of the libraries the commands
// use (cairo, HarfBuzz, ICU, fontconfig, oneTBB and what they bring), which
// is most of what a start costs.

#include <cstddef>

#include "platform/modules.hpp"
#include "server/cli/cli.hpp"

namespace app {

inline constexpr platform::ModuleInterface kCommandsModule{
    .what = "commands", .file = "quillmote-commands.so", .version = 3};

// What the launch read, handed to the commands whole: the runtime's worker
// count (QUILLMOTE_WORKER_THREADS, or the processors) and the command line.
struct LaunchPlan {
  std::size_t worker_threads = 1;
  server::Args args;
};

// The module's one object.
class Commands {
 public:
  virtual ~Commands() = default;
  // The whole process as `process_main` runs it: the runtime, logging and
  // the plan's command. Never returns: it ends the process.
  virtual void run(LaunchPlan plan) = 0;
};

}  // namespace app
