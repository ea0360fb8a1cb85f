/*
 * Reads the worker count from the environment and accepts only an optional '+' followed by decimal
 * digits worth more than 0. When the variable is unset, it falls back to the number of processors
 * this process may run on.
 */
#include "server/runtime/worker_count.hpp"

#include <sched.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "common/utf8.hpp"

namespace server {

common::Result<std::size_t> worker_threads_from_env() {
  const char* raw = std::getenv(kWorkerThreadsVar);
  if (!raw) return available_parallelism();
  const std::string_view value(raw);
  auto invalid = [&](std::string_view reason) {
    std::string shown = common::utf8_lossy(value);
    return common::Error(std::string("invalid ") + kWorkerThreadsVar + " value \"" + shown +
                         "\": " + std::string(reason));
  };
  if (!common::is_valid_utf8(value)) return invalid("not valid UTF-8");
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return invalid("not a decimal integer");
  std::size_t n = 0;
  // Every character is checked before any arithmetic, so "99999999999999999999x" is reported as
  // not an integer rather than as too large.
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid("not a decimal integer");
  }
  for (char c : digits) {
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Stops before n * 10 + d could wrap: with a 64-bit size_t, "18446744073709551616" fails at
    // its last digit.
    if (n > (static_cast<std::size_t>(-1) - d) / 10) return invalid("number too large");
    n = n * 10 + d;
  }
  if (n == 0) return invalid("the worker count must be greater than 0");
  return n;
}

std::size_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned hc = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it cannot tell, hence the floor of 1.
  return hc > 0 ? hc : 1;
}

}  // namespace server
