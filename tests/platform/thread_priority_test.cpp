// A lowered thread's nice value rises once, on that thread only.

#include "platform/thread_priority.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

int own_nice() {
  // Passing a thread id with PRIO_PROCESS reads that one thread's nice value on Linux, since each
  // thread carries its own.
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(ThreadPriority, LowersTheCallingThreadOnce) {
  const int before = own_nice();
  int first = 0, second = 0;
  std::thread t([&] {
    platform::lower_thread_priority();
    first = own_nice();
    platform::lower_thread_priority();
    second = own_nice();
  });
  t.join();
  // The nice value rises by 10 and is capped at 19: from 0 it becomes 10, from 15 it becomes 19.
  EXPECT_EQ(first, std::min(before + 10, 19));
  EXPECT_EQ(second, first) << "a second call changes nothing";
  EXPECT_EQ(own_nice(), before) << "other threads keep theirs";
}

}  // namespace
