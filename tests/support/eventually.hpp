#pragma once
// Waiting in a test for what the program makes visible (a flag, a count, a
// file, a log line): the condition is polled until it holds. The limit is
// only a safety net that fails the test instead of hanging it, never what
// decides its outcome, so it is far beyond what the work takes even on a
// loaded machine of two cores.
//
//   ASSERT_TRUE(qm_test::eventually([&] { return pool.idle_count() == 1; }));

#include <chrono>
#include <thread>

namespace qm_test {

inline constexpr std::chrono::seconds kWaitLimit{120};

// True once `done()` holds; false when it still does not at the limit.
template <class Pred>
bool eventually(Pred done, std::chrono::steady_clock::duration limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qm_test
