// Threads started through start_thread: named, with the stack asked for and
// the overflow guard's alternate signal stack, running the function with its
// arguments.

#include "platform/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <memory>
#include <string>

namespace {

struct Seen {
  std::string name;
  std::size_t stack = 0;
  bool alt_stack = false;
};

// Records what the running thread sees: its name, its stack size from pthread_getattr_np, and
// whether an alternate signal stack is installed (SS_DISABLE clear).
Seen look_around() {
  Seen s;
  s.name = platform::current_thread_name();
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &s.stack);
    pthread_attr_destroy(&attr);
  }
  stack_t alt{};
  s.alt_stack = sigaltstack(nullptr, &alt) == 0 && !(alt.ss_flags & SS_DISABLE);
  return s;
}

TEST(StartThread, NamesTheThreadGivesItsStackAndGuardsIt) {
  struct Case {
    const char* name;
    std::size_t stack;
    const char* shown;
  };
  // Linux keeps at most 15 characters of a thread name, so the third name shows as
  // "a-name-longer-t".
  const Case cases[] = {
      {"file-watcher", platform::kDefaultStackSize, "file-watcher"},
      {"render-ahead", platform::kEvalStackSize, "render-ahead"},
      {"a-name-longer-than-fifteen", 1 << 20, "a-name-longer-t"},
  };
  for (const Case& c : cases) {
    Seen seen;
    auto t = platform::start_thread(c.name, {.stack_size = c.stack}, [&seen] { seen = look_around(); });
    ASSERT_TRUE(t.ok()) << t.error().message;
    EXPECT_TRUE(t->joinable());
    t->join();
    EXPECT_FALSE(t->joinable());
    EXPECT_EQ(seen.name, c.shown);
    // At least the size asked for, because the stack may be rounded up.
    EXPECT_GE(seen.stack, c.stack) << c.name;
    EXPECT_TRUE(seen.alt_stack) << c.name;
  }
}

TEST(StartThread, PassesItsArgumentsAndJoinsWhenDropped) {
  int sum = 0;
  {
    auto owned = std::make_unique<int>(40);
    auto t = platform::start_thread(
        "adder", [&sum](std::unique_ptr<int> a, int b) { sum = *a + b; }, std::move(owned), 2);
    ASSERT_TRUE(t.ok());
    platform::Thread moved = std::move(t).value();
    EXPECT_TRUE(moved.joinable());
  }  // dropping a joinable thread waits for it
  EXPECT_EQ(sum, 42);
}

TEST(StartThread, TheCallersNameStaysAsItWas) {
  const std::string before = platform::current_thread_name();
  // The name is set on the new thread only, so the caller's name is unchanged after the join.
  auto t = platform::start_thread("someone-else", [] {});
  ASSERT_TRUE(t.ok());
  t->join();
  EXPECT_EQ(platform::current_thread_name(), before);
}

}  // namespace
