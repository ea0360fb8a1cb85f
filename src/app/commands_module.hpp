#pragma once
// The commands as a module of their own, quillmote-commands.so beside the
// executable. The executable answers help, versions and usage errors by
// itself and opens the module only to run a command: those answers then
// load none of the libraries the commands use (cairo, HarfBuzz, ICU,
// fontconfig, oneTBB and what they bring), which is most of what a start
// costs.

namespace app {

inline constexpr int kCommandsInterfaceVersion = 1;
inline constexpr const char* kCommandsModuleFile = "quillmote-commands.so";
// `CommandsModule* quillmote_commands_module(int version)`: null when the
// module is not of this interface version.
inline constexpr const char* kCommandsEntrySymbol = "quillmote_commands_module";

struct CommandsModule {
  // The whole process as `process_main` runs it: the runtime, logging, the
  // command line and the command. Never returns: it ends the process.
  void (*run)(int argc, char** argv);
};

}  // namespace app
