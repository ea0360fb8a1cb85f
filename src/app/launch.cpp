#include "app/launch.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands_module.hpp"
#include "app/exit.hpp"
#include "platform/modules.hpp"
#include "server/runtime/worker_count.hpp"

namespace app {

void answer_parse_exit(const server::ParseExit& exit) {
  std::FILE* stream = exit.to_stdout ? stdout : stderr;
  std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
  exit_now(exit.status);
}

namespace {

// The worker count, then the command line, whose help, versions and usage
// errors are answered here. An invalid worker count is the plan's failure:
// the command line is not read, so not even help runs.
common::Result<LaunchPlan> plan_launch(int argc, char** argv) {
  QM_TRY(const std::size_t workers, server::worker_threads_from_env());
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
  auto outcome = server::Args::try_parse(words);
  if (const auto* exit = std::get_if<server::ParseExit>(&outcome)) answer_parse_exit(*exit);
  return LaunchPlan{.worker_threads = workers, .args = std::move(std::get<server::Args>(outcome))};
}

}  // namespace

void launch(int argc, char** argv, const char* commands_built_at) {
  // A reader or peer that has gone gives EPIPE on the write, here and in
  // every command, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  common::Result<LaunchPlan> plan = plan_launch(argc, argv);
  // Opened once: nothing else in the process asks for it. A module that
  // cannot be had is reported before a plan that cannot be run.
  const platform::Module<Commands> module(kCommandsModule, commands_built_at);
  common::Result<Commands*> commands = module.get();
  if (!commands) platform::module_failed(commands.error());
  if (!plan) runtime_failed(plan.error().message);
  (*commands)->run(std::move(plan).value());
  exit_now(0);  // run never returns
}

}  // namespace app
