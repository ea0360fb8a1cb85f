#include "app/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/modules.hpp"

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

void exit_with_error(std::string_view message) {
  // An interrupted run's failure (its child killed) is not reported.
  platform::end_if_interrupted();
  platform::end_if_module_failed();
  std::string line = "error: ";
  line.append(message);
  line.push_back('\n');
  platform::print_err(line);
  exit_now(kExitFailure);
}

}  // namespace app
