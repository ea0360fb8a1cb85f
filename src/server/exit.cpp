/*
 * Writes text to standard output and ends the process: exit_now flushes both standard streams,
 * then calls _exit, which skips exit handlers. exit_with_error writes "error: " and the message to
 * standard error first.
 */
#include "server/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace server {

void print_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void exit_with_error(std::string_view message) {
  std::string line = "error: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  exit_now(kExitFailure);
}

}  // namespace server
