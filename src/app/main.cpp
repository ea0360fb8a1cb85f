#include "app/commands_module.hpp"
#include "app/launch.hpp"
#include "platform/modules.hpp"

int main(int argc, char** argv) {
  app::answer_without_commands(argc, argv);
  auto commands =
      platform::open_module<app::CommandsModule>(app::kCommandsModuleFile, QM_COMMANDS_MODULE,
                                                 app::kCommandsEntrySymbol, app::kCommandsInterfaceVersion);
  if (!commands) platform::module_failed("commands", commands.error().message);
  (*commands)->run(argc, argv);  // ends the process
}
