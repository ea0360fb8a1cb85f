// Child processes: argument vectors, standard streams, exit statuses, kill,
// and what the child inherits.

#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

using platform::Stdio;

// Turns a failure to start into a test failure, then returns an empty CapturedOutput so the
// caller's checks fail on its fields instead of reading an error as a value.
platform::CapturedOutput run(const std::vector<std::string>& argv, platform::SpawnOptions options = {}) {
  auto r = platform::run_captured(argv, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : platform::CapturedOutput{};
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  // The shell writes to both streams and exits 3, so status holds the exit code and out and err
  // each hold only their own stream.
  const auto r = run({"sh", "-c", "printf 'to out'; printf 'to err' >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "to out");
  EXPECT_EQ(r.err, "to err");
}

TEST(Process, ArgumentsReachTheChildAsTheyAre) {
  // No shell sees them: quotes, blanks, globs and "$" stay literal.
  const std::vector<std::string> args = {"a b", "*", "$HOME", "'q'", "", "-x"};
  // printf repeats its format for each argument, so every argument comes back bracketed; the empty
  // one gives "[]", which shows it was passed rather than dropped.
  std::vector<std::string> argv = {"printf", "[%s]"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(run(argv).out, "[a b][*][$HOME]['q'][][-x]");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  // Both streams carry far more than a pipe buffer holds, so draining one at a time would leave
  // the child blocked on one while the parent waits on the other.
  const auto r = run({"sh", "-c", "head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; exit 0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err.size(), 700000u);
}

TEST(Process, StandardInputIsDevNullByDefault) {
  // readlink of the child's own descriptor 0 names whatever it was given.
  EXPECT_EQ(run({"readlink", "/proc/self/fd/0"}).out, "/dev/null\n");
}

TEST(Process, PipedStandardInput) {
  platform::SpawnOptions options;
  options.stdin_mode = Stdio::Pipe;
  auto child = platform::spawn({"cat"}, options);
  ASSERT_TRUE(child.ok()) << child.error().message;
  const std::string text = "line one\nline two\n";
  ASSERT_EQ(::write(child->stdin_pipe().get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Without this close, cat never sees end of input, and the read loop below never gets 0.
  child->stdin_pipe().reset();  // EOF for cat
  std::string out;
  char buf[256];
  // Reads until read returns 0 at end of file, or an error.
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buf, sizeof buf)) > 0;) out.append(buf, n);
  EXPECT_EQ(out, text);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
}

TEST(Process, NullAndInheritedOutput) {
  platform::SpawnOptions options;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  const auto r = run({"sh", "-c", "echo hidden; echo hidden >&2"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Process, SignalEndsGiveNoExitCode) {
  // The shell kills itself with SIGKILL, so there is no exit code and status is empty.
  const auto r = run({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(r.status, std::nullopt);
}

TEST(Process, KillEndsAndReapsTheChild) {
  auto child = platform::spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  // On a child still running, try_wait succeeds with an empty value.
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill().ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, std::nullopt);
  EXPECT_TRUE(child->kill().ok());  // already reaped: nothing to do
}

TEST(Process, PidfdBecomesReadableWhenTheChildEnds) {
  auto child = platform::spawn({"sh", "-c", "exit 7"});
  ASSERT_TRUE(child.ok());
  // Opened while the child is still unreaped; poll gives it up to 10 seconds to become readable.
  auto pidfd = child->open_pidfd();
  ASSERT_TRUE(pidfd.ok()) << pidfd.error().message;
  pollfd p{pidfd->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 7);
}

TEST(Process, StartFailuresAreErrors) {
  auto missing = platform::spawn({"quillmote-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto with_nul = platform::spawn({"echo", std::string("a\0b", 3)});
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error().message, "argument contains a NUL byte");

  // An empty argument vector names no program, so spawn refuses it.
  EXPECT_FALSE(platform::spawn({}).ok());
}

TEST(Process, WorkingDirectory) {
  qm_test::TempDir dir;
  platform::SpawnOptions options;
  options.cwd = dir.path();
  // pwd -P prints the physical path, so the expected path is made canonical too, in case the
  // temporary directory lies behind a link.
  EXPECT_EQ(run({"pwd", "-P"}, options).out, std::filesystem::canonical(dir.path()).native() + "\n");
}

// The signal set "SigIgn" or "SigBlk" of the child's /proc status.
unsigned long long child_signal_set(const char* field) {
  // The child is grep itself, so /proc/self/status is the child's; the line holds the field name,
  // then the mask in hex.
  const auto r = run({"grep", field, "/proc/self/status"});
  std::istringstream in(r.out);
  std::string name, hex;
  in >> name >> hex;
  return std::strtoull(hex.c_str(), nullptr, 16);
}

TEST(Process, ChildGetsDefaultSigpipeAndNoBlockedSignals) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // The parent ignores SIGPIPE and blocks SIGUSR1 around the spawns, so the checks show whether
  // the child resets both rather than inheriting them.
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const unsigned long long ignored = child_signal_set("SigIgn");
  const unsigned long long blocked = child_signal_set("SigBlk");

  // Restored before the checks, so a failing check still leaves the test process's signal state as
  // it was.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  // Bit SIGPIPE-1 of the mask is SIGPIPE's: with SIGPIPE 13 that is bit 12, 0x1000.
  EXPECT_EQ(ignored >> (SIGPIPE - 1) & 1, 0u);
  EXPECT_EQ(blocked, 0u);
}

TEST(Process, PipesOfOneChildDoNotLeakIntoAnother) {
  auto first = platform::spawn({"sleep", "30"});
  ASSERT_TRUE(first.ok());
  // The parent's descriptor for the first child's stdout pipe; if the shell inherited it, this
  // number would show up in its listing.
  const int kept = first->stdout_pipe().get();
  ASSERT_GE(kept, 0);
  // The shell's descriptors, listed by ls (whose own directory handle would
  // otherwise be in the list).
  const auto listing = run({"sh", "-c", "ls /proc/$$/fd; :"});
  std::istringstream in(listing.out);
  for (std::string fd; in >> fd;) EXPECT_NE(fd, std::to_string(kept));
  // Ends the sleeping child so it does not outlive the test.
  ASSERT_TRUE(first->kill().ok());
}

}  // namespace
