#include "app/commands_module.hpp"

#include <cstdlib>
#include <utility>

#include "app/async_main.hpp"
#include "app/entry.hpp"

namespace {

class CommandsModule final : public app::Commands {
 public:
  void run(std::optional<server::Args> args) override {
    app::process_main([args = std::move(args)]() mutable {
      // process_main ends the run before its body when the worker count is
      // invalid, the one launch without a command line.
      if (!args) std::abort();
      return app::async_main(std::move(*args));
    });
  }
};

app::Commands* the_commands() {
  static CommandsModule commands;
  return &commands;
}

}  // namespace

QM_MODULE_ENTRY(app::kCommandsModule, the_commands())
