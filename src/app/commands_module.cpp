#include "app/commands_module.hpp"

#include "app/async_main.hpp"
#include "app/entry.hpp"

namespace {

void run_commands(int argc, char** argv) {
  app::process_main(argc, argv, &app::async_main);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) app::CommandsModule* quillmote_commands_module(
    int version) {
  if (version != app::kCommandsInterfaceVersion) return nullptr;
  static app::CommandsModule module{&run_commands};
  return &module;
}
