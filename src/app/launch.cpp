#include "app/launch.hpp"

#include <csignal>
#include <cstdio>
#include <optional>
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

void launch(int argc, char** argv, const char* commands_built_at) {
  // A reader or peer that has gone gives EPIPE on the write, here and in
  // every command, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<server::Args> args;
  // An invalid worker count is the commands' to report, before the command
  // line is read.
  if (server::worker_threads_from_env()) {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
    auto outcome = server::Args::try_parse(words);
    if (const auto* exit = std::get_if<server::ParseExit>(&outcome)) answer_parse_exit(*exit);
    args = std::move(std::get<server::Args>(outcome));
  }
  // Opened once: nothing else in the process asks for it.
  const platform::Module<Commands> module(kCommandsModule, commands_built_at);
  common::Result<Commands*> commands = module.get();
  if (!commands) platform::module_failed(commands.error());
  (*commands)->run(std::move(args));
  exit_now(0);  // run never returns
}

}  // namespace app
