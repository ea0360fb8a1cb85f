// Process start: the worker-count variable is checked before anything runs.

#include <gtest/gtest.h>

#include <string>

#include "support/run_process.hpp"

namespace {

using qm_test::run_quillmote;

TEST(WorkerThreadsVariable, InvalidValuesEndTheProcessWithStatus101) {
  struct Case {
    std::string value;
    std::string reason;
  };
  const Case cases[] = {
      {"0", "the worker count must be greater than 0"},
      {"+0", "the worker count must be greater than 0"},
      {"-2", "not a decimal integer"},
      {"four", "not a decimal integer"},
      {" 4", "not a decimal integer"},
      {"4 ", "not a decimal integer"},
      {"", "not a decimal integer"},
      {"0x4", "not a decimal integer"},
      {"99999999999999999999999", "number too large"},
      {"\xff", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Even help must not run: nothing is printed but the message.
    const auto r = run_quillmote({"--help"}, {{"QUILLMOTE_WORKER_THREADS", c.value}});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    const std::string shown = c.value == "\xff" ? "\xEF\xBF\xBD" : c.value;
    EXPECT_EQ(r.err, "Failed building the Runtime: invalid QUILLMOTE_WORKER_THREADS value \"" + shown +
                         "\": " + c.reason + "\n");
  }
}

TEST(WorkerThreadsVariable, ValidValuesRunNormally) {
  for (const char* value : {"1", "+2", "010"}) {
    SCOPED_TRACE(value);
    const auto r = run_quillmote({"--help"}, {{"QUILLMOTE_WORKER_THREADS", std::string(value)}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: quillmote <COMMAND>"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProcessOutput, ClosedStandardOutputDoesNotKillTheProcess) {
  // SIGPIPE is ignored: writing help into a pipe whose reader is gone must
  // not end the process by a signal.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    execl(QM_EXECUTABLE, QM_EXECUTABLE, "--help", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
