#pragma once
// The commands as a module of their own, quillmote-commands.so beside the
// executable (platform/modules.hpp). The executable (launch.hpp) answers
// help, versions and usage errors by itself and opens the module only to
// run a command: those answers then load none of the libraries the commands
// use (cairo, HarfBuzz, ICU, fontconfig, oneTBB and what they bring), which
// is most of what a start costs.

#include <optional>

#include "platform/modules.hpp"
#include "server/cli/cli.hpp"

namespace app {

inline constexpr platform::ModuleInterface kCommandsModule{
    .what = "commands", .file = "quillmote-commands.so", .version = 2};

// The module's one object.
class Commands {
 public:
  virtual ~Commands() = default;
  // The whole process as `process_main` runs it: the runtime, logging and
  // the command the launch read. Never returns: it ends the process. No
  // command line only when the worker count is invalid, which ends the run
  // before any command.
  virtual void run(std::optional<server::Args> args) = 0;
};

}  // namespace app
