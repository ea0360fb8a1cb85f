// Children whose whole process tree is tied to them
// (SpawnOptions::whole_process_tree): the helper between this process and the
// child changes nothing the child sees (streams, environment, directory,
// signals, descriptors, process group), and what the child starts ends with
// it, wherever it went.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pidfd.hpp"
#include "process/child.hpp"
#include "process/reaper.hpp"
#include "support/temp_dir.hpp"

namespace {

using process::Stdio;

// The fields after the name in /proc/<pid>/stat: state, parent, group.
struct ProcStat {
  char state = 0;
  pid_t parent = -1;
  pid_t group = -1;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  ProcStat st;
  rest >> st.state >> st.parent >> st.group;
  return st;
}

// Whether the process `pid` (any process) ends within `limit`: it is
// gone, or has ended and waits for its parent. Waits on its pidfd, which
// turns readable when it ends.
bool ends_within(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const int fd = platform::pidfd_open(pid);
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return r == 1;
}

bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// The first line on `fd`, without its line feed.
std::string read_line(int fd) {
  std::string line;
  for (char c = 0; ::read(fd, &c, 1) == 1 && c != '\n';) line.push_back(c);
  return line;
}

process::SpawnOptions tree_options(process::SpawnOptions options = {}) {
  options.whole_process_tree = true;
  return options;
}

// Waits (on the descriptor the child offers for it) until the child has
// ended, and returns its status, leaving it unreaped.
process::ExitStatus status_once_ended(process::Child& child) {
  auto fd = child.open_end_fd();
  EXPECT_TRUE(fd.ok());
  for (;;) {
    auto ended = child.status_if_ended();
    EXPECT_TRUE(ended.ok());
    if (!ended.ok() || ended->has_value()) return ended.ok() ? **ended : process::ExitStatus();
    pollfd p{fd->get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the child did not end";
  }
}

TEST(ProcessTree, AChildSeesWhatAPlainChildSees) {
  qm_test::TempDir dir;
  ASSERT_EQ(::setenv("QM_TREE_TEST_KEPT", "kept", 1), 0);
  struct Probe {
    const char* name;
    std::vector<std::string> argv;
    process::SpawnOptions options;
  };
  process::SpawnOptions changed;
  changed.env = {{"QM_TREE_TEST_SET", "set"}};
  changed.cwd = dir.path();
  const Probe probes[] = {
      {"streams and exit code", {"sh", "-c", "printf out; printf err >&2; exit 3"}, {}},
      {"a signal's end", {"sh", "-c", "kill -9 $$"}, {}},
      {"standard input", {"readlink", "/proc/self/fd/0"}, {}},
      // The shell's own descriptors, listed by ls (whose directory handle
      // would otherwise be in the list).
      {"descriptors", {"sh", "-c", "ls /proc/$$/fd; :"}, {}},
      {"signal dispositions and mask", {"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, {}},
      {"environment and directory",
       {"sh", "-c", "printf '%s|%s|' \"$QM_TREE_TEST_KEPT\" \"$QM_TREE_TEST_SET\"; pwd -P"},
       changed},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    auto plain = process::run_captured(probe.argv, probe.options);
    auto tree = process::run_captured(probe.argv, tree_options(probe.options));
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    ASSERT_TRUE(tree.ok()) << tree.error().message;
    EXPECT_EQ(tree->status, plain->status);
    EXPECT_EQ(tree->out, plain->out);
    EXPECT_EQ(tree->err, plain->err);
    EXPECT_FALSE(plain->out.empty() && plain->err.empty() && plain->status == 0)
        << "a probe that shows nothing";
  }
  ::unsetenv("QM_TREE_TEST_KEPT");

  // With our standard input closed, the child's is closed too (and the
  // helper takes no stream of the child's for a descriptor of its own).
  const int saved_input = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  ::close(STDIN_FILENO);
  process::SpawnOptions inherit;
  inherit.stdin_mode = Stdio::Inherit;
  const std::vector<std::string> probe = {"sh", "-c", "readlink /proc/self/fd/0 || echo closed"};
  auto plain_closed = process::run_captured(probe, inherit);
  auto tree_closed = process::run_captured(probe, tree_options(inherit));
  ::dup2(saved_input, STDIN_FILENO);
  ::close(saved_input);
  ASSERT_TRUE(plain_closed.ok());
  ASSERT_TRUE(tree_closed.ok());
  EXPECT_EQ(plain_closed->out, "closed\n");
  EXPECT_EQ(tree_closed->out, plain_closed->out);

  // What cannot be started fails in the same words.
  const std::string not_executable = dir / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  for (const std::string& program : {std::string("quillmote-no-such-program"), not_executable}) {
    SCOPED_TRACE(program);
    auto plain = process::spawn({program});
    auto tree = process::spawn({program}, tree_options());
    ASSERT_FALSE(plain.ok());
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().message, plain.error().message);
  }
}

TEST(ProcessTree, TheChildRunsInAProcessGroupOfItsOwnBelowTheHelper) {
  auto child = process::spawn({"sleep", "30"}, tree_options());
  ASSERT_TRUE(child.ok()) << child.error().message;
  EXPECT_TRUE(child->whole_process_tree());
  const std::optional<ProcStat> st = proc_stat(child->pid());
  ASSERT_TRUE(st.has_value());
  // Its parent is the helper, our child, and the two share a group that
  // is neither ours nor the program's own.
  const std::optional<ProcStat> helper = proc_stat(st->parent);
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(helper->parent, ::getpid());
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(st->parent) + "/exe").filename(),
            "quillmote-subreaper");
  EXPECT_EQ(helper->group, st->parent);
  EXPECT_EQ(st->group, st->parent);
  EXPECT_NE(st->group, ::getpgrp());
  ASSERT_TRUE(child->kill().ok());
  EXPECT_TRUE(gone(st->parent)) << "the helper was not reaped";
}

TEST(ProcessTree, WhatTheChildSignalsToItsGroupReachesItsTreeAlone) {
  // A clean-up that ends "everything of mine" (kill 0, os.killpg): the
  // child gets the signal, and neither we nor the helper do anything of it
  // (we would die of most of these; a helper that ended, stopped or took
  // it for the end would take the child with it).
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGTSTP, SIGTTIN}) {
    const std::string name = sigabbrev_np(sig);
    SCOPED_TRACE(name);
    const std::string script = "trap 'echo got' " + name + "; kill -" + name + " 0; echo on; exit 5";
    auto ran = process::run_captured({"sh", "-c", script}, tree_options());
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    EXPECT_EQ(ran->out, "got\non\n");
    EXPECT_EQ(ran->err, "");
    EXPECT_EQ(ran->status, 5);
  }
}

// Waits until the process `pid` shows as stopped.
bool shows_stopped(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::optional<ProcStat> st = proc_stat(pid);
    if (st && st->state == 'T') return true;
    if (!st || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(ProcessTree, AHelperThatItsTreeStopsDoesNotKeepItsChildFromEnding) {
  // The child's parent is the helper: a script may stop it (kill -STOP
  // $PPID), once or over and over. The helper is woken, and one that does
  // not answer is ended, with its tree, from here.
  struct Case {
    const char* name;
    // Once it has read a line: says the pid of a process it leaves and
    // that of its parent, the helper, and stops the helper.
    const char* script;
    bool asked_to_end;  // or it ends by itself
  };
  const Case cases[] = {
      {"stopped once, then asked to end",
       "read go; sleep 30 & echo $! $PPID; kill -STOP $PPID; exec sleep 30", true},
      {"stopped over and over, then asked to end",
       "read go; h=$PPID; (while kill -STOP $h; do :; done) & echo $! $PPID; exec sleep 30", true},
      {"stopped once, then ending by itself", "read go; sleep 30 & echo $! $PPID; kill -STOP $PPID; exit 3",
       false},
      // Whether the helper could tell of the end between two stops or not,
      // the wait ends.
      {"stopped over and over by what it leaves as it ends",
       "read go; h=$PPID; (while kill -STOP $h; do :; done) & echo $! $PPID; exit 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process::SpawnOptions options = tree_options();
    options.stdin_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Null;
    auto child = process::spawn({"sh", "-c", c.script}, options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    ASSERT_EQ(::write(child->stdin_pipe().get(), "go\n", 3), 3);
    std::istringstream said(read_line(child->stdout_pipe().get()));
    pid_t leftover = -1;
    pid_t helper = -1;
    said >> leftover >> helper;
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(shows_stopped(helper)) << "the script did not stop its helper";
    if (c.asked_to_end) {
      ASSERT_TRUE(child->kill().ok());
    } else {
      auto status = child->wait();
      ASSERT_TRUE(status.ok()) << status.error().message;
      if (std::string(c.name).find("over and over") == std::string::npos) {
        EXPECT_EQ(*status, 3) << "the helper, woken, tells how the child ended";
      } else {
        EXPECT_TRUE(*status == 3 || *status == std::nullopt);
      }
    }
    EXPECT_TRUE(child->reaped());
    EXPECT_TRUE(gone(helper));
    EXPECT_TRUE(ends_within(leftover)) << "what the child left outlived it";
  }
}

TEST(ProcessTree, AChildDroppedOnceAskedToEndEndsThoughItStopsItsHelper) {
  // Dropped, it is the reaper's: it ends the tree of a helper that was
  // asked to end and has not.
  pid_t program = -1;
  pid_t leftover = -1;
  {
    process::SpawnOptions options = tree_options();
    options.stderr_mode = Stdio::Null;
    options.stdin_mode = Stdio::Pipe;
    auto child = process::spawn(
        {"sh", "-c", "read go; h=$PPID; (while kill -STOP $h; do :; done) & echo $!; exec sleep 30"},
        options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    ASSERT_EQ(::write(child->stdin_pipe().get(), "go\n", 3), 3);
    program = child->pid();
    leftover = static_cast<pid_t>(std::stol(read_line(child->stdout_pipe().get())));
    ASSERT_TRUE(shows_stopped(proc_stat(program)->parent));
    ASSERT_TRUE(child->kill_process_tree().ok());
  }
  EXPECT_TRUE(ends_within(program));
  EXPECT_TRUE(ends_within(leftover));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (process::children_awaiting_reaping() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(process::children_awaiting_reaping(), 0u);
}

TEST(ProcessTree, KillTreeEndsWhatAnEndedChildLeftWhereverItWent) {
  struct Case {
    const char* name;
    const char* script;  // leaves a sleep behind and prints its pid
    bool whole_process_tree;
  };
  const Case cases[] = {
      {"in the child's process group", "sleep 30 >/dev/null 2>&1 & echo $!", true},
      {"in a session of its own", "setsid sleep 30 >/dev/null 2>&1 & echo $!", true},
      {"orphaned by a double fork", "sh -c 'setsid sleep 30 >/dev/null 2>&1 & echo $!'", true},
      {"without the whole tree, out of reach", "setsid sleep 30 >/dev/null 2>&1 & echo $!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process::SpawnOptions options;
    options.stderr_mode = Stdio::Null;
    options.whole_process_tree = c.whole_process_tree;
    auto child = process::spawn({"sh", "-c", c.script}, options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    const pid_t leftover = static_cast<pid_t>(std::stol(read_to_end(child->stdout_pipe().get())));
    // Ended, and what it left still runs until the tree is ended.
    EXPECT_EQ(status_once_ended(*child), 0);
    EXPECT_FALSE(child->reaped());
    EXPECT_FALSE(gone(leftover));

    ASSERT_TRUE(child->kill_process_tree().ok());
    if (c.whole_process_tree) {
      EXPECT_TRUE(ends_within(leftover)) << "what the child left still runs";
    } else {
      EXPECT_FALSE(ends_within(leftover, std::chrono::milliseconds(0)));
      ::kill(leftover, SIGKILL);
    }
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 0);
    if (c.whole_process_tree) {
      EXPECT_TRUE(gone(leftover)) << "reaped before what it left had gone";
    }
    EXPECT_TRUE(child->kill_process_tree().ok());  // reaped: nothing to signal
  }
}

TEST(ProcessTree, AKillTakesTheWholeTreeAndWaitingReapsItAll) {
  // The child goes on running beside what it started in a session of its own.
  const char* script = "setsid sleep 30 >/dev/null 2>&1 & echo $!; exec sleep 30";
  for (bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "send_kill, then wait" : "kill");
    process::SpawnOptions options = tree_options();
    options.stderr_mode = Stdio::Null;
    auto child = process::spawn({"sh", "-c", script}, options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    const pid_t leftover = static_cast<pid_t>(std::stol(read_line(child->stdout_pipe().get())));
    const pid_t program = child->pid();
    if (asynchronous) {
      ASSERT_TRUE(child->send_kill().ok());
      auto status = child->wait();
      ASSERT_TRUE(status.ok());
      EXPECT_EQ(*status, std::nullopt);
    } else {
      ASSERT_TRUE(child->kill().ok());
    }
    EXPECT_TRUE(child->reaped());
    // Reaped means the whole tree is gone, not on its way.
    EXPECT_TRUE(gone(program));
    EXPECT_TRUE(gone(leftover));
  }
}

TEST(ProcessTree, ADroppedChildRunsOnAndWhatItLeftEndsOnceItHasEnded) {
  process::SpawnOptions options = tree_options();
  options.stdin_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Null;
  pid_t program = -1;
  pid_t leftover = -1;
  platform::UniqueFd input;
  platform::UniqueFd program_pidfd;
  {
    auto child =
        process::spawn({"sh", "-c", "setsid sleep 30 >/dev/null 2>&1 & echo $!; read line"}, options);
    ASSERT_TRUE(child.ok()) << child.error().message;
    program = child->pid();
    input = std::move(child->stdin_pipe());  // kept open: the drop does not end the script
    leftover = static_cast<pid_t>(std::stol(read_line(child->stdout_pipe().get())));
    auto pidfd = child->open_pidfd();
    ASSERT_TRUE(pidfd.ok());
    program_pidfd = std::move(pidfd).value();
  }
  pollfd p{program_pidfd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the drop ended the child";
  EXPECT_FALSE(gone(leftover));
  // The script reads its line and ends; then what it left goes.
  ASSERT_EQ(::write(input.get(), "go\n", 3), 3);
  EXPECT_TRUE(ends_within(program));
  EXPECT_TRUE(ends_within(leftover)) << "what the dropped child left still runs";
  // And the helper does not stay a zombie.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (process::children_awaiting_reaping() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(process::children_awaiting_reaping(), 0u);
}

TEST(ProcessTree, WhatTheChildLeftHoldingItsOutputDoesNotOutliveIt) {
  // A leftover in a session of its own that holds standard output: a read
  // to the end would wait for it. Waiting for the child (which reaps it)
  // ends the tree, and with it the last writer.
  auto child = process::spawn({"sh", "-c", "setsid sleep 30 & echo $!"}, tree_options());
  ASSERT_TRUE(child.ok()) << child.error().message;
  const pid_t leftover = static_cast<pid_t>(std::stol(read_line(child->stdout_pipe().get())));
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(gone(leftover));
  EXPECT_EQ(read_to_end(child->stdout_pipe().get()), "");  // at its end at once
}

}  // namespace
