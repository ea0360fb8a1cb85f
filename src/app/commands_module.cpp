/*
 * Exports one static Commands object through the module entry. Its run hands the worker count and
 * the moved arguments to process_main, whose body starts async_main.
 */
#include "app/commands_module.hpp"

#include <utility>

#include "app/async_main.hpp"
#include "app/entry.hpp"

namespace {

class CommandsModule final : public app::Commands {
 public:
  void run(app::LaunchPlan plan) override {
    app::process_main(plan.worker_threads,
                      [args = std::move(plan.args)]() mutable { return app::async_main(std::move(args)); });
  }
};

app::Commands* the_commands() {
  static CommandsModule commands;
  return &commands;
}

}  // namespace

QM_MODULE_ENTRY(app::kCommandsModule, the_commands())
