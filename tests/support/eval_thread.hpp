#pragma once
// Runs a piece of a test on a thread with the stack that the program's
// evaluating threads have, for scenes nested to the evaluation limit (the
// test runner's own thread has only the system's default stack).

#include <gtest/gtest.h>

#include <functional>

#include "platform/thread.hpp"

namespace qm_test {

inline void on_eval_stack(const std::function<void()>& fn) {
  auto t = platform::start_thread("test-eval", {.stack_size = platform::kEvalStackSize, .frame_heap = true},
                                  [&fn] { fn(); });
  ASSERT_TRUE(t.ok()) << t.error().message;
  t->join();
}

}  // namespace qm_test
