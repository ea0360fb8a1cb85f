#include "app/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/modules.hpp"
#include "process/worker.hpp"

namespace app {

void exit_now(int status) {
  platform::end_if_interrupted();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void runtime_failed(std::string_view reason) {
  std::string line = "Failed building the Runtime: ";
  line.append(reason);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  exit_now(kExitRuntime);
}

void exit_with_error(const common::Error& error) {
  // An interrupted run's failure (its child killed) is not reported.
  platform::end_if_interrupted();
  // A module that cannot be had ends the run as a missing library would.
  if (error.kind == common::ErrorKind::module_missing) platform::module_failed(error);
  // A worker process that died ends the command as it ended, with no line:
  // as a thread of the command's own dying would.
  if (error.kind == common::ErrorKind::worker_ended)
    process::end_as_worker_ended(process::worker_end_of(error));
  std::string line = "error: ";
  line.append(error.message);
  line.push_back('\n');
  platform::print_err(line);
  exit_now(kExitFailure);
}

}  // namespace app
