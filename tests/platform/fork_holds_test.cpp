// What every fork holds: the holds registered run at each fork, the newest
// first before it and the oldest first on each side after it, once each
// however often they were registered; and the fork generation counts the
// forks between a process and the program's start.

#include "platform/fork_holds.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Written by the holds, read on both sides of the fork: a plain buffer, as
// the child has only the forking thread.
char g_log[64];
std::size_t g_logged = 0;

void note(const char* what) {
  const std::size_t n = std::strlen(what);
  if (g_logged + n < sizeof g_log) {
    std::memcpy(g_log + g_logged, what, n);
    g_logged += n;
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ForkHolds, TakenNewestFirstAndLetGoOldestFirstOnEachSide) {
  const platform::ForkHold first{
      .before = [] { note("1<"); }, .in_parent = [] { note("1p"); }, .in_child = [] { note("1c"); }};
  const platform::ForkHold second{
      .before = [] { note("2<"); }, .in_parent = [] { note("2p"); }, .in_child = [] { note("2c"); }};
  platform::hold_across_fork(first);
  platform::hold_across_fork(second);
  platform::hold_across_fork(first);  // changes nothing
  g_logged = 0;
  std::fflush(nullptr);  // nothing of the test's output twice
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(std::string(g_log, g_logged) == "2<1<1c2c" ? 0 : 1);
  EXPECT_EQ(std::string(g_log, g_logged), "2<1<1p2p");
  EXPECT_EQ(wait_for(pid), 0) << "the child's holds ran otherwise";
}

TEST(ForkHolds, TheGenerationCountsTheForksSinceTheProgramsStart) {
  const std::uint64_t here = platform::fork_generation();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (platform::fork_generation() != here + 1) ::_exit(1);
    const pid_t grandchild = ::fork();
    if (grandchild == 0) ::_exit(platform::fork_generation() == here + 2 ? 0 : 1);
    ::_exit(wait_for(grandchild) == 0 ? 0 : 2);
  }
  EXPECT_EQ(wait_for(pid), 0) << "1: the child's, 2: the grandchild's generation";
  EXPECT_EQ(platform::fork_generation(), here);
}

}  // namespace
