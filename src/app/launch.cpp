#include "app/launch.hpp"

#include <csignal>
#include <cstdio>
#include <variant>

#include "app/exit.hpp"
#include "server/runtime/worker_count.hpp"

namespace app {

void answer_parse_exit(const server::ParseExit& exit) {
  std::FILE* stream = exit.to_stdout ? stdout : stderr;
  std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
  exit_now(exit.status);
}

void answer_without_commands(int argc, char** argv) {
  if (!server::worker_threads_from_env()) return;
  // As the commands do: a reader that has gone gives EPIPE on the write.
  std::signal(SIGPIPE, SIG_IGN);
  server::set_process_args(argc, argv);
  auto outcome = server::Args::try_parse(server::process_args());
  if (const auto* exit = std::get_if<server::ParseExit>(&outcome)) answer_parse_exit(*exit);
}

}  // namespace app
