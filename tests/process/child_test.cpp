// Child processes: argument vectors, standard streams, exit statuses, kill,
// and what the child inherits.

#include "process/child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/reaper.hpp"
#include "support/temp_dir.hpp"

namespace {

using process::Stdio;

process::CapturedOutput run(const std::vector<std::string>& argv, process::SpawnOptions options = {}) {
  auto r = process::run_captured(argv, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : process::CapturedOutput{};
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  const auto r = run({"sh", "-c", "printf 'to out'; printf 'to err' >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "to out");
  EXPECT_EQ(r.err, "to err");
}

TEST(Process, ArgumentsReachTheChildAsTheyAre) {
  // No shell sees them: quotes, blanks, globs and "$" stay literal.
  const std::vector<std::string> args = {"a b", "*", "$HOME", "'q'", "", "-x"};
  std::vector<std::string> argv = {"printf", "[%s]"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(run(argv).out, "[a b][*][$HOME]['q'][][-x]");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  const auto r = run({"sh", "-c", "head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; exit 0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err.size(), 700000u);
}

TEST(Process, StandardInputIsDevNullByDefault) {
  EXPECT_EQ(run({"readlink", "/proc/self/fd/0"}).out, "/dev/null\n");
}

TEST(Process, PipedStandardInput) {
  process::SpawnOptions options;
  options.stdin_mode = Stdio::Pipe;
  auto child = process::spawn({"cat"}, options);
  ASSERT_TRUE(child.ok()) << child.error().message;
  const std::string text = "line one\nline two\n";
  ASSERT_EQ(::write(child->stdin_pipe().get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  child->stdin_pipe().reset();  // EOF for cat
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buf, sizeof buf)) > 0;) out.append(buf, n);
  EXPECT_EQ(out, text);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
}

TEST(Process, NullAndInheritedOutput) {
  process::SpawnOptions options;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  const auto r = run({"sh", "-c", "echo hidden; echo hidden >&2"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Process, SignalEndsGiveNoExitCode) {
  const auto r = run({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(r.status, std::nullopt);
}

TEST(Process, KillEndsAndReapsTheChild) {
  auto child = process::spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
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
  auto child = process::spawn({"sh", "-c", "exit 7"});
  ASSERT_TRUE(child.ok());
  auto pidfd = child->open_pidfd();
  ASSERT_TRUE(pidfd.ok()) << pidfd.error().message;
  pollfd p{pidfd->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 7);
}

TEST(Process, StartFailuresAreErrors) {
  auto missing = process::spawn({"quillmote-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto with_nul = process::spawn({"echo", std::string("a\0b", 3)});
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error().message, "argument contains a NUL byte");

  EXPECT_FALSE(process::spawn({}).ok());

  process::SpawnOptions bad_cwd;
  bad_cwd.cwd = std::string("/tmp\0x", 6);
  auto cwd_nul = process::spawn({"true"}, bad_cwd);
  ASSERT_FALSE(cwd_nul.ok());
  EXPECT_EQ(cwd_nul.error().message, "working directory contains a NUL byte");

  process::SpawnOptions bad_env;
  bad_env.env = {{"QM_X", std::string("a\0b", 3)}};
  EXPECT_FALSE(process::spawn({"true"}, bad_env).ok());
  for (const char* name : {"", "A=B"}) {
    process::SpawnOptions bad_name;
    bad_name.env = {{name, "v"}};
    EXPECT_FALSE(process::spawn({"true"}, bad_name).ok()) << name;
  }

  // A program that exists but cannot be run.
  qm_test::TempDir dir;
  const std::string script = dir / "not-executable";
  std::ofstream(script) << "#!/bin/sh\n";
  auto denied = process::spawn({script});
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message, "Permission denied (os error 13)");
}

TEST(Process, AStartThatFailsSaysNothingOnStandardError) {
  // The child that gives up writes nothing where it stands: in a sanitizer
  // build a call that does not return, made on the child's borrowed stack,
  // would have the sanitizer warn about that stack. Standard error is a file
  // here, inherited by the children.
  qm_test::TempDir dir;
  const std::string log = dir / "stderr";
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, STDERR_FILENO), STDERR_FILENO);
  ::close(file);
  std::vector<std::string> errors;
  for (bool whole_process_tree : {false, true}) {
    process::SpawnOptions options;
    options.stderr_mode = Stdio::Inherit;
    options.whole_process_tree = whole_process_tree;
    // Missing, and with an argument longer than the system takes.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"quillmote-no-such-program"},
          std::vector<std::string>{"true", std::string(200000, 'x')}}) {
      auto child = process::spawn(argv, options);
      errors.push_back(child.ok() ? "started" : child.error().message);
    }
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  const std::string missing = "No such file or directory (os error 2)";
  const std::string too_long = "Argument list too long (os error 7)";
  EXPECT_EQ(errors, (std::vector<std::string>{missing, too_long, missing, too_long}));
  std::ifstream in(log);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "");
}

TEST(Process, EnvironmentIsInheritedWithTheChangesGiven) {
  ASSERT_EQ(::setenv("QM_PROCESS_TEST_KEPT", "kept", 1), 0);
  ASSERT_EQ(::setenv("QM_PROCESS_TEST_GONE", "gone", 1), 0);
  process::SpawnOptions options;
  options.env = {{"QM_PROCESS_TEST_SET", "a b=c"},
                 {"QM_PROCESS_TEST_GONE", std::nullopt},
                 {"QM_PROCESS_TEST_KEPT", "first"},
                 {"QM_PROCESS_TEST_KEPT", "second"}};
  const auto r = run({"sh", "-c",
                      "printf '%s|%s|%s' \"$QM_PROCESS_TEST_SET\" \"${QM_PROCESS_TEST_GONE-unset}\" "
                      "\"$QM_PROCESS_TEST_KEPT\""},
                     options);
  EXPECT_EQ(r.out, "a b=c|unset|second");
  EXPECT_EQ(run({"sh", "-c", "printf %s \"$QM_PROCESS_TEST_KEPT\""}).out, "kept");

  // A cleared environment holds only what is set; the program is still
  // found on the parent's PATH.
  process::SpawnOptions cleared;
  cleared.clear_env = true;
  cleared.env = {{"ONLY", "1"}};
  EXPECT_EQ(run({"env"}, cleared).out, "ONLY=1\n");
  ::unsetenv("QM_PROCESS_TEST_KEPT");
  ::unsetenv("QM_PROCESS_TEST_GONE");
}

TEST(Process, WorkingDirectory) {
  qm_test::TempDir dir;
  process::SpawnOptions options;
  options.cwd = dir.path();
  EXPECT_EQ(run({"pwd", "-P"}, options).out, std::filesystem::canonical(dir.path()).native() + "\n");
}

// The signal set "SigIgn" or "SigBlk" of the child's /proc status.
unsigned long long child_signal_set(const char* field) {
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
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const unsigned long long ignored = child_signal_set("SigIgn");
  const unsigned long long blocked = child_signal_set("SigBlk");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(ignored >> (SIGPIPE - 1) & 1, 0u);
  EXPECT_EQ(blocked, 0u);
}

// The descriptors open in process `pid`.
std::set<std::string> open_descriptors(pid_t pid) {
  std::set<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.insert(e.path().filename().native());
  return fds;
}

// Polls `done` every few milliseconds until it holds or ten seconds pass.
template <class F>
bool within_deadline(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 once the
// process is gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const std::size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? 0 : line[paren + 2];
}

TEST(Process, NoDescriptorReachesTheChildButItsStandardStreams) {
  // Neither one that a library opened without O_CLOEXEC ...
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // ... nor the pipes of another child.
  auto other = process::spawn({"sleep", "30"});
  ASSERT_TRUE(other.ok());
  process::SpawnOptions options;
  options.stdin_mode = Stdio::Pipe;
  auto child = process::spawn({"sleep", "30"}, options);
  ASSERT_TRUE(child.ok());
  // posix_spawn returns once the program runs, but the program may still
  // hold a file of its own start-up open (a locale file, say) for a moment;
  // a descriptor that leaked in from us would never go away.
  const std::set<std::string> standard{"0", "1", "2"};
  EXPECT_TRUE(within_deadline([&] { return open_descriptors(child->pid()) == standard; }))
      << "descriptors of the child beyond its standard streams";
  ::close(stray);
  ASSERT_TRUE(child->kill().ok());
  ASSERT_TRUE(other->kill().ok());
}

TEST(Process, DroppingAHandleLeavesTheChildRunningAndItIsReapedLater) {
  pid_t pid = -1;
  {
    auto child = process::spawn({"sleep", "30"});
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  // Still running, not killed by the drop.
  const char state = process_state(pid);
  EXPECT_TRUE(state == 'S' || state == 'R') << state;
  EXPECT_EQ(::kill(pid, 0), 0);
  // Once it ends it does not stay a zombie: the reaper collects it. (The
  // pid is still ours until then, so signalling it by number is safe.)
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(within_deadline([&] { return process_state(pid) == 0; }));
  EXPECT_TRUE(within_deadline([] { return process::children_awaiting_reaping() == 0; }));

  // A child that has ended already when it is dropped is reaped at once.
  auto quick = process::spawn({"true"});
  ASSERT_TRUE(quick.ok());
  pid = quick->pid();
  pollfd p{quick->pidfd().get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  quick = process::spawn({"true"});  // the assignment drops the first child
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(process_state(pid), 0);
  ASSERT_TRUE(quick->wait().ok());
}

TEST(Process, SendKillReturnsAtOnceAndTheWaitTellsNoExitCode) {
  auto child = process::spawn({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->send_kill().ok());
  EXPECT_FALSE(child->reaped());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, std::nullopt);
  EXPECT_TRUE(child->reaped());
  EXPECT_TRUE(child->send_kill().ok());  // reaped: nothing to signal
}

TEST(Process, CaptureLimitsKeepTheHeadOrTheTail) {
  process::CaptureOptions capture;
  capture.out = {.max_bytes = 4, .keep_tail = false};
  capture.err = {.max_bytes = 4, .keep_tail = true};
  auto r = process::run_captured({"sh", "-c", "seq 1 20000; seq 1 20000 >&2"}, {}, capture);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 0);  // read to the end, so seq never blocked
  EXPECT_EQ(r->out, "1\n2\n");
  EXPECT_EQ(r->err, "000\n");

  std::string sink;
  const process::CaptureLimit tail{.max_bytes = 5, .keep_tail = true};
  process::append_captured(sink, "abc", 3, tail);
  process::append_captured(sink, "def", 3, tail);
  EXPECT_EQ(sink, "bcdef");
  process::append_captured(sink, "0123456789", 10, tail);
  EXPECT_EQ(sink, "56789");
  std::string none;
  process::append_captured(none, "abc", 3, {.max_bytes = 0});
  EXPECT_EQ(none, "");
}

TEST(Process, PipesOfOneChildDoNotLeakIntoAnother) {
  auto first = process::spawn({"sleep", "30"});
  ASSERT_TRUE(first.ok());
  const int kept = first->stdout_pipe().get();
  ASSERT_GE(kept, 0);
  // The shell's descriptors, listed by ls (whose own directory handle would
  // otherwise be in the list).
  const auto listing = run({"sh", "-c", "ls /proc/$$/fd; :"});
  std::istringstream in(listing.out);
  for (std::string fd; in >> fd;) EXPECT_NE(fd, std::to_string(kept));
  ASSERT_TRUE(first->kill().ok());
}

}  // namespace

namespace {

TEST(Process, ChildrenDieWithTheProcessNotWithTheThreadThatStartedThem) {
  // Started from a thread that ends at once: the child reports its
  // parent-death signal, and is still there to answer once the thread has
  // gone (a death signal tied to that thread would have killed it).
  const char* report = R"(
import ctypes, sys
sig = ctypes.c_int(0)
ctypes.CDLL(None).prctl(2, ctypes.byref(sig), 0, 0, 0)  # PR_GET_PDEATHSIG
print(sig.value, flush=True)
sys.stdin.readline()
print("alive", flush=True)
)";
  process::SpawnOptions options;
  options.stdin_mode = Stdio::Pipe;
  std::optional<process::Child> child;
  std::thread starter([&] {
    auto started = process::spawn({"python3", "-c", report}, options);
    ASSERT_TRUE(started.ok()) << started.error().message;
    child.emplace(std::move(started).value());
  });
  starter.join();
  ASSERT_TRUE(child.has_value());
  ASSERT_EQ(::write(child->stdin_pipe().get(), "go\n", 3), 3);
  child->stdin_pipe().reset();
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buf, sizeof buf)) > 0;) out.append(buf, n);
  EXPECT_EQ(out, std::to_string(SIGKILL) + "\nalive\n");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
}

}  // namespace
