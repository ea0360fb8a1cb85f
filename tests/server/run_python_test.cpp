// Live runs of scene scripts through the stand-in authoring package: the
// messages of a run in their order, the animation it leaves in the server's
// state, the tree file, the spawn failure, and kills by a new run or by the
// end of the session.

#include "server/launcher/run_python.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "engine/animation_file.hpp"
#include "engine/animdef.hpp"
#include "platform/temp_dir.hpp"
#include "server/launcher/run_animation_file.hpp"
#include "server/live/session.hpp"
#include "server/project_server/app_state.hpp"
#include "server/runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using server::RunDone;
using server::RunError;
using server::RunMessage;
using server::RunOutput;
using server::RunSummary;

using Clock = std::chrono::steady_clock;

std::unique_ptr<server::Runtime> make_runtime(std::size_t workers) {
  auto rt = server::Runtime::build({.worker_threads = workers});
  if (!rt.ok()) throw std::runtime_error(rt.error().message);
  return std::move(rt).value();
}

// A short description of a message, for comparing whole runs.
std::string describe(const RunMessage& m) {
  if (const auto* o = std::get_if<RunOutput>(&m)) return "out:" + o->text;
  if (const auto* e = std::get_if<RunError>(&m)) return "err:" + e->text;
  if (const auto* t = std::get_if<RunSummary>(&m)) return "tree:" + std::to_string(t->frame_count);
  const auto& d = std::get<RunDone>(m);
  return "done:" + (d.exit_code ? std::to_string(*d.exit_code) : std::string("null"));
}

std::vector<std::string> describe_all(const std::vector<RunMessage>& ms) {
  std::vector<std::string> out;
  for (const RunMessage& m : ms) out.push_back(describe(m));
  return out;
}

template <class T>
std::vector<std::string> texts_of(const std::vector<RunMessage>& ms) {
  std::vector<std::string> out;
  for (const RunMessage& m : ms)
    if (const auto* x = std::get_if<T>(&m)) out.push_back(x->text);
  return out;
}

// The tree files' directory that this test process made goes with it.
class TreeFileDirCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (common::Result<std::filesystem::path> made = server::run_animation_dir()) {
      (void)platform::remove_dir_all(*made);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kTreeFileDirCleanup =
    ::testing::AddGlobalTestEnvironment(new TreeFileDirCleanup);

bool pid_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// How long a test waits for what a run makes visible before it takes the
// run for stuck: python3 may take long to start on a busy machine.
constexpr auto kRunDeadline = 240s;

// Waits until `pred` holds or the deadline passes; the result of the last try.
template <class P>
bool eventually(P pred, Clock::duration limit = kRunDeadline) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class RunPython : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PYTHONPATH", QM_FIXTURES_DIR "/python", 1);
    ASSERT_TRUE(rt);
  }

  // The session's side of one connection: its outgoing channel and its
  // kill broadcast, as the WebSocket session keeps them.
  struct Session {
    std::optional<server::ChannelSender<RunMessage>> tx;
    server::ChannelReceiver<RunMessage> rx;
    std::optional<server::BroadcastSender<server::KillSignal>> kill_tx;
  };

  static Session session() {
    auto [tx, rx] = server::channel<RunMessage>(64);
    Session s;
    s.tx = std::move(tx);
    s.rx = std::move(rx);
    s.kill_tx.emplace(4);
    return s;
  }

  // Starts a run on the session, detached, as the session does.
  void start(Session& s, const std::string& script, std::uint32_t fps = 24, bool debug = false,
             std::optional<std::filesystem::path> prologue = std::nullopt) {
    server::spawn(
        server::run_python(script, std::move(prologue), *s.tx, s.kill_tx->subscribe(), sink(), fps, debug));
  }

  // The next message, failing the test after a deadline.
  RunMessage next(Session& s) {
    auto recv = [&]() -> asio::awaitable<std::optional<RunMessage>> { co_return co_await s.rx.recv(); };
    std::future<std::optional<RunMessage>> f = asio::co_spawn(rt->executor(), recv(), asio::use_future);
    if (f.wait_for(kRunDeadline) != std::future_status::ready) throw std::runtime_error("no message in time");
    std::optional<RunMessage> m = f.get();
    if (!m) throw std::runtime_error("the channel closed");
    return std::move(*m);
  }

  // Every message up to and including the next `done`.
  std::vector<RunMessage> until_done(Session& s) {
    std::vector<RunMessage> got;
    for (;;) {
      got.push_back(next(s));
      if (std::holds_alternative<RunDone>(got.back())) return got;
    }
  }

  std::vector<RunMessage> run(const std::string& body, std::uint32_t fps = 24, bool debug = false,
                              std::optional<std::filesystem::path> prologue = std::nullopt) {
    Session s = session();
    start(s, qm_test::write_file(dir, "scene_" + std::to_string(++scripts) + ".py", body), fps, debug,
          std::move(prologue));
    return until_done(s);
  }

  // Where the runs put their animations: the server's state.
  server::AnimationSink sink() { return state.animation_sink(); }

  std::unique_ptr<server::Runtime> rt = make_runtime(2);
  server::AppState state{server::ProjectConfig{}, "t"};
  qm_test::TempDir dir;
  int scripts = 0;
};

constexpr const char* kTwoScenes = R"(
with Scene(name="intro", frames=10, cues=[4, 0, 4]):
    rect()
with Scene(name="outro", frames=5, cues=[2, 0], info={"b": 1, "a": 2}):
    rect()
)";

TEST_F(RunPython, ARunThatPrintsAndSucceedsCachesItsAnimationBeforeTheTreeMessage) {
  const std::vector<RunMessage> got = run(std::string(R"(
import sys
sys.stdout.buffer.write(b"a\r\nb\n\nx\ry\n")
sys.stdout.flush()
sys.stderr.write("note\n")
print("argv", sys.argv[-3], sys.argv[-1])
print("tree", sys.argv[-2])
)") + kTwoScenes + "sys.stdout.write('c')\n");

  ASSERT_GE(got.size(), 3u);
  // Lines of each stream in their order; then the tree; "done" last.
  const std::vector<std::string> out = texts_of<RunOutput>(got);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 4),
            (std::vector<std::string>{"a", "b", "", "x\ry"}));
  EXPECT_EQ(out[4], "argv " + (dir / "scene_1.py") + " 24");
  EXPECT_EQ(out[6], "c");
  EXPECT_EQ(texts_of<RunError>(got), std::vector<std::string>{"note"});
  ASSERT_TRUE(std::holds_alternative<RunSummary>(got[got.size() - 2]));
  EXPECT_EQ(describe(got.back()), "done:0");

  const RunSummary& tree = std::get<RunSummary>(got[got.size() - 2]);
  EXPECT_EQ(tree.frame_count, 15u);
  EXPECT_EQ(tree.cue_frames, (std::vector<std::uint32_t>{0, 4, 10, 12}));
  ASSERT_EQ(tree.scenes.size(), 2u);
  EXPECT_EQ(tree.scenes[0].name, "intro");
  EXPECT_EQ(tree.scenes[1].name, "outro");
  EXPECT_EQ(tree.scenes[1].frame_count, 5u);

  // The state held the new animation when the tree message was made.
  std::shared_ptr<const engine::Animation> cached = state.animation();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->frame_count(), 15u);
  EXPECT_EQ(tree.key_frames, cached->key_frames());
  EXPECT_EQ(tree.key_frames.front(), 0u);

  // The tree file: its own name in the private directory, removed at the end.
  const std::string tree_line = out[5];
  ASSERT_EQ(tree_line.rfind("tree ", 0), 0u);
  const std::filesystem::path tree_path = tree_line.substr(5);
  const std::string name = tree_path.filename().native();
  EXPECT_EQ(name.rfind("quillmote_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 10), "_tree.json") << name;
  EXPECT_EQ(tree_path.parent_path(), *server::run_animation_dir());
  struct stat st {};
  ASSERT_EQ(::lstat(tree_path.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(tree_path); }));
}

TEST_F(RunPython, FailuresLeaveTheAnimationInPlace) {
  // A first good run sets the animation.
  ASSERT_EQ(describe(run(kTwoScenes).back()), "done:0");
  const std::shared_ptr<const engine::Animation> before = state.animation();
  ASSERT_TRUE(before);

  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"exit code 3",
       "import sys\nsys.stderr.write('first\\nsecond\\n')\nprint('out')\nsys.exit(3)\n",
       {"out:out", "err:first", "err:second", "done:3"}},
      {"a negative code is the status read as a byte", "import sys\nsys.exit(-1)\n", {"done:255"}},
      {"death by a signal has no exit code",
       "import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n",
       {"done:null"}},
      {"exit 0 without a tree file",
       "import os, sys\nprint('bye')\nsys.stdout.flush()\nos._exit(0)\n",
       {"out:bye", "done:0"}},
      {"bad JSON", "ANIMATION_JSON = '{\"scene\": '\n", {"err:failed to parse animation: ", "done:0"}},
      {"not an animation", "ANIMATION_JSON = '[]'\n", {"err:failed to parse animation: ", "done:0"}},
      // Refused unread, whatever it holds.
      {"an animation file larger than the server reads",
       "import os, sys\nwith open(sys.argv[-2], 'w') as f:\n    f.truncate(" +
           std::to_string(engine::kMaxAnimationFileBytes + 1) + ")\nos._exit(0)\n",
       {"err:failed to read animation: file too large", "done:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got = describe_all(run(c.body));
    // Error texts from the parser: compare their fixed start only.
    for (std::string& g : got) {
      const std::string prefix = "err:failed to parse animation: ";
      if (g.rfind(prefix, 0) == 0 && g.size() > prefix.size()) g = prefix;
    }
    // The two streams are read apart: compare each stream's order.
    std::vector<std::string> got_sorted = got, want_sorted = c.want;
    std::stable_partition(got_sorted.begin(), got_sorted.end(),
                          [](auto& s) { return s.rfind("out:", 0) == 0; });
    std::stable_partition(want_sorted.begin(), want_sorted.end(),
                          [](auto& s) { return s.rfind("out:", 0) == 0; });
    EXPECT_EQ(got_sorted, want_sorted);
    EXPECT_EQ(state.animation(), before);
  }
}

TEST_F(RunPython, ALineThatIsNotUtf8EndsOnlyItsOwnStream) {
  const std::vector<RunMessage> got = run(std::string(R"(
import sys
sys.stdout.buffer.write(b"good\n\xff\xfe bad\nafter\n")
sys.stdout.flush()
sys.stderr.write("err one\nerr two\n")
)") + kTwoScenes);
  EXPECT_EQ(texts_of<RunOutput>(got), std::vector<std::string>{"good"});
  EXPECT_EQ(texts_of<RunError>(got), (std::vector<std::string>{"err one", "err two"}));
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RunSummary>(got[got.size() - 2]));
  EXPECT_EQ(describe(got.back()), "done:0");
}

TEST_F(RunPython, AfterALineThatIsNotUtf8TheStreamIsDrainedSoTheScriptRunsToItsEnd) {
  // After the bad line the child writes far more than a pipe holds: the
  // stream is read (and dropped) to its end, so no write fails and the
  // script's animation is used.
  const std::vector<RunMessage> got = run(std::string(R"(
import sys
sys.stdout.buffer.write(b"\xff\n")
sys.stdout.flush()
for _ in range(64):
    sys.stdout.buffer.write(b"y" * 65535 + b"\n")
    sys.stdout.flush()
sys.stderr.write("all written\n")
)") + kTwoScenes);
  EXPECT_EQ(texts_of<RunOutput>(got), std::vector<std::string>{});
  EXPECT_EQ(texts_of<RunError>(got), std::vector<std::string>{"all written"});
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RunSummary>(got[got.size() - 2]));
  EXPECT_EQ(describe(got.back()), "done:0");
}

TEST_F(RunPython, LinesUpTo16MiBArriveWholeLongerOnesIn16MiBPiecesBetweenCharacters) {
  // A line of exactly 16 MiB, then one 2 bytes longer whose cut would fall
  // inside the two bytes of an "é".
  const std::vector<RunMessage> got = run(std::string(R"(
import sys
n = 16 * 1024 * 1024
sys.stdout.buffer.write(b"a" * n + b"\n")
sys.stdout.buffer.write(b"b" * (n - 1) + "\u00e9".encode() + b"c\n")
)") + kTwoScenes);
  const std::vector<std::string> out = texts_of<RunOutput>(got);
  ASSERT_EQ(out.size(), 3u);
  const std::size_t n = 16u << 20;
  EXPECT_EQ(out[0], std::string(n, 'a'));
  EXPECT_EQ(out[1], std::string(n - 1, 'b'));
  EXPECT_EQ(out[2],
            "\xc3\xa9"
            "c");
  EXPECT_EQ(describe(got.back()), "done:0");
}

// A line without a line feed, 24 pieces of 16 MiB, through a channel
// bounded in bytes as the session's is, which already holds its 64 MiB
// when the script starts: the stdout reader reads nothing until the
// consumer takes what fills the channel, so the script waits in its first
// piece; it never gets more than the channel's pieces ahead of what was
// taken (no piece waits with the reader), and every piece arrives whole
// and in its place.
TEST_F(RunPython, AScriptIsHeldBackByTheBytesItsChannelHolds) {
  auto [tx, rx] = server::channel<RunMessage>(server::kRunChannelCapacity, server::kRunChannelBytes,
                                              server::run_message_bytes);
  Session s;
  s.tx = std::move(tx);
  s.rx = std::move(rx);
  s.kill_tx.emplace(4);
  RunMessage filler = RunOutput{std::string(server::kRunChannelBytes, 'f')};
  ASSERT_EQ(s.tx->try_send(filler), server::TrySend::Sent);
  RunMessage one_more = RunOutput{"x"};
  ASSERT_EQ(s.tx->try_send(one_more), server::TrySend::Full);

  const std::string progress = dir / "progress";
  const std::string script = "PROGRESS = '" + progress + "'\n" + R"(
import os, sys
piece = "p" * (16 << 20)
open(PROGRESS + ".new", "w").write("0")
os.replace(PROGRESS + ".new", PROGRESS)
for i in range(24):
    sys.stdout.write(piece)
    sys.stdout.flush()
    open(PROGRESS + ".new", "w").write(str(i + 1))
    os.replace(PROGRESS + ".new", PROGRESS)
)" + kTwoScenes;
  start(s, qm_test::write_file(dir, "pieces.py", script));
  const auto written = [&] {
    const std::string text = std::filesystem::exists(progress) ? qm_test::read_file(progress) : "";
    return text.empty() ? 0 : std::stoi(text);
  };
  // The script has begun its first piece, which nothing reads while the
  // channel is full.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(progress); }, 120s));
  EXPECT_EQ(written(), 0);
  const RunMessage first = next(s);
  ASSERT_TRUE(std::holds_alternative<RunOutput>(first));
  EXPECT_EQ(std::get<RunOutput>(first).text.size(), server::kRunChannelBytes);

  int taken = 0;
  bool whole = true;
  int most_ahead = 0;
  std::vector<RunMessage> rest;
  for (;;) {
    RunMessage m = next(s);
    if (auto* o = std::get_if<RunOutput>(&m)) {
      whole = whole && o->text.size() == (16u << 20) && o->text.find_first_not_of('p') == std::string::npos;
      ++taken;
      most_ahead = std::max(most_ahead, written() - taken);
    } else {
      rest.push_back(std::move(m));
      if (std::holds_alternative<RunDone>(rest.back())) break;
    }
  }
  EXPECT_EQ(taken, 24);
  EXPECT_TRUE(whole);
  // 4 in the channel, and one more for a piece whose last bytes wait in
  // the pipe.
  EXPECT_LE(most_ahead, 5);
  EXPECT_EQ(describe_all(rest), (std::vector<std::string>{"tree:15", "done:0"}));
}

TEST_F(RunPython, PrologueDebugFlagAndFrameRateReachTheScript) {
  const std::string prologue = qm_test::write_file(dir, "prologue.py", "GREETING = 'hello'\n");
  const std::vector<RunMessage> got = run("print(GREETING, DEBUG, FPS)\n" + std::string(kTwoScenes), 30, true,
                                          std::filesystem::path(prologue));
  EXPECT_EQ(texts_of<RunOutput>(got), std::vector<std::string>{"hello True 30"});
  EXPECT_EQ(describe(got.back()), "done:0");
}

TEST_F(RunPython, WithoutPython3OnThePathTheRunSendsExactlyTwoMessages) {
  qm_test::TempDir empty;
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  std::vector<RunMessage> got;
  try {
    got = run(kTwoScenes);
  } catch (...) {
    ::setenv("PATH", old_path.c_str(), 1);
    throw;
  }
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(describe_all(got),
            (std::vector<std::string>{"err:Failed to start python3: No such file or directory (os error 2)",
                                      "done:null"}));
  EXPECT_FALSE(state.animation());
}

TEST_F(RunPython, ANewRunKillsTheOldOneAndTheEndOfTheSessionKillsItsRun) {
  const std::string sleeper = qm_test::write_file(dir, "sleeper.py", R"(
import os, sys, time
print("pid", os.getpid())
print("tree", sys.argv[-2])
sys.stdout.flush()
time.sleep(120)
)");
  auto pid_and_tree = [&](Session& s) {
    const RunMessage first = next(s);
    const RunMessage second = next(s);
    const std::string pid_line = std::get<RunOutput>(first).text;
    const std::string tree_line = std::get<RunOutput>(second).text;
    return std::make_pair(static_cast<pid_t>(std::stol(pid_line.substr(4))), tree_line.substr(5));
  };

  {
    Session s = session();
    start(s, sleeper);
    const auto [old_pid, old_tree] = pid_and_tree(s);
    // A run request: the older runs are signalled, then the new run starts.
    EXPECT_EQ(s.kill_tx->send(server::KillSignal{}), 1u);
    start(s, qm_test::write_file(dir, "quick.py",
                                 "import sys\nprint('tree', sys.argv[-2])\n" + std::string(kTwoScenes)));
    std::vector<RunMessage> got;
    int dones = 0;
    while (dones < 2) {
      got.push_back(next(s));
      if (std::holds_alternative<RunDone>(got.back())) ++dones;
    }
    // The old run's done (null) may come before or after the new run's lines.
    std::vector<std::string> all = describe_all(got);
    EXPECT_EQ(std::count(all.begin(), all.end(), "done:null"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "done:0"), 1);
    EXPECT_EQ(all.back() == "done:0" || all.back() == "done:null", true);
    // The killed child was reaped before its done was sent.
    EXPECT_TRUE(pid_gone(old_pid));
    const std::vector<std::string> out = texts_of<RunOutput>(got);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].substr(5), old_tree);
    EXPECT_TRUE(state.animation());
  }
  {
    // A kill sent before the run's process started is held for it.
    Session s = session();
    server::BroadcastReceiver<server::KillSignal> rx = s.kill_tx->subscribe();
    s.kill_tx->send(server::KillSignal{});
    server::spawn(server::run_python(sleeper, std::nullopt, *s.tx, std::move(rx), sink(), 24, false));
    const std::vector<RunMessage> got = until_done(s);
    EXPECT_EQ(describe(got.back()), "done:null");
  }
  {
    // The session ends mid-run: its kill sender and its channel go away.
    Session s = session();
    start(s, sleeper);
    const auto [pid, tree] = pid_and_tree(s);
    s.kill_tx.reset();
    s.tx.reset();
    s.rx = {};
    EXPECT_TRUE(eventually([pid = pid] { return pid_gone(pid); })) << "pid " << pid << " still runs";
  }
}

// The pids a script printed as "pids P1 P2 ...".
std::vector<pid_t> pids_in(const std::vector<RunMessage>& got) {
  std::vector<pid_t> pids;
  for (const std::string& line : texts_of<RunOutput>(got)) {
    if (line.rfind("pids ", 0) != 0) continue;
    std::istringstream in(line.substr(5));
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

TEST_F(RunPython, AScriptThatExitsWhileItsChildHoldsItsOutputStillEndsAndTheChildWithIt) {
  // The child inherits both pipes and outlives the script by far.
  const std::vector<RunMessage> got = run(std::string(R"(
import subprocess
child = subprocess.Popen(["sleep", "120"])
print("pids", child.pid, flush=True)
)") + kTwoScenes);
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RunSummary>(got[got.size() - 2]));
  EXPECT_EQ(describe(got.back()), "done:0");
  const std::vector<pid_t> pids = pids_in(got);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(eventually([&] { return pid_gone(pids[0]); })) << "the script's child still runs";
}

TEST_F(RunPython, AKillEndsTheScriptsWholeProcessGroup) {
  const std::string script = qm_test::write_file(dir, "group.py", R"(
import os, subprocess, time
child = subprocess.Popen(["sleep", "120"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("pids", os.getpid(), child.pid, flush=True)
time.sleep(120)
)");
  struct Ending {
    const char* name;
    void (*end)(Session&);
  };
  const Ending endings[] = {
      {"a kill signal", [](Session& s) { s.kill_tx->send(server::KillSignal{}); }},
      {"the end of the session", [](Session& s) { s.kill_tx.reset(); }},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    Session s = session();
    start(s, script);
    std::vector<RunMessage> first{next(s)};
    const std::vector<pid_t> pids = pids_in(first);
    ASSERT_EQ(pids.size(), 2u) << describe(first[0]);
    e.end(s);
    EXPECT_EQ(describe(next(s)), "done:null");
    for (pid_t pid : pids) EXPECT_TRUE(eventually([pid] { return pid_gone(pid); })) << "pid " << pid;
  }
}

TEST_F(RunPython, WhatTheScriptLeavesEndsWithTheRunButWhatItPrintsInTimeArrives) {
  // Each script leaves a child that holds both pipes, and every process
  // that matters says its pid. The late ones wait for the script's end (the
  // end of a pipe only the script writes) and then print "late", well
  // within the grace. Neither a child that stays silent nor one that never
  // stops printing can hold the run: the run ends, and everything with it,
  // wherever it went (a run that waited for them would never end).
  struct Case {
    const char* name;
    const char* child;  // the Popen arguments
    bool late_line;
  };
  const Case cases[] = {
      {"in a session of its own, silent", R"(["sleep", "3600"], start_new_session=True)", false},
      {"in a session of its own, printing without end",
       R"(["sh", "-c", "while :; do echo tick; sleep 0.01; done"], start_new_session=True)", false},
      {"in a session of its own, a line once the script has ended",
       R"(["sh", "-c", "cat >/dev/null; echo late"], stdin=subprocess.PIPE, start_new_session=True)", true},
      {"in the script's group, a line once the script has ended",
       R"(["sh", "-c", "cat >/dev/null; echo late"], stdin=subprocess.PIPE)", true},
      {"orphaned by a double fork, silent", R"(["sh", "-c", "setsid sleep 3600 & echo pids $!"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pids line in one write: a child that prints meanwhile cannot
    // come between its words.
    const std::vector<RunMessage> got =
        run("import os, subprocess\nchild = subprocess.Popen(" + std::string(c.child) +
            ")\nos.write(1, b'pids %d\\n' % child.pid)\n" + kTwoScenes);
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<RunSummary>(got[got.size() - 2]));
    EXPECT_EQ(describe(got.back()), "done:0");
    const std::vector<std::string> out = texts_of<RunOutput>(got);
    EXPECT_EQ(std::count(out.begin(), out.end(), "late"), c.late_line ? 1 : 0);
    // Gone by the time "done" came, not on the way.
    const std::vector<pid_t> pids = pids_in(got);
    EXPECT_FALSE(pids.empty()) << got.size() << " messages, the first " << describe(got.front()) << ", then "
                               << (got.size() > 1 ? describe(got[1]) : "") << ", the last but two "
                               << describe(got[got.size() - 2]);
    for (pid_t pid : pids) EXPECT_TRUE(pid_gone(pid)) << "pid " << pid << " outlived the run";
  }
}

TEST_F(RunPython, AKillWhileTheOutputIsDrainedEndsTheDrainAndTheExitCodeStands) {
  const std::string log_path = dir / "log.txt";
  std::FILE* log = std::fopen(log_path.c_str(), "w");
  ASSERT_NE(log, nullptr);
  common::log::install({.filter = "server::lancher=info", .color = false, .output = log});
  // 120 lines of 1000 bytes: more than the channel holds, less than the
  // channel, the reader and the pipe hold together, so the script ends
  // while its readers wait for room the test does not make.
  Session s = session();
  start(s, qm_test::write_file(dir, "many_lines.py", R"(
for i in range(120):
    print("%04d" % i + "x" * 995)
)" + std::string(kTwoScenes)));
  const bool draining = eventually([&] {
    return qm_test::read_file(log_path).find("python3 process exited, draining") != std::string::npos;
  });
  s.kill_tx->send(server::KillSignal{});
  // Nothing is read before the run has dealt with the kill: reading makes
  // the room the readers wait for.
  const bool drained =
      draining && eventually([&] {
        return qm_test::read_file(log_path).find("stdout/stderr drained") != std::string::npos;
      });
  std::vector<RunMessage> got;
  if (drained) got = until_done(s);
  common::log::set_filter("");
  std::fclose(log);
  ASSERT_TRUE(draining) << "the script did not end";
  ASSERT_TRUE(drained) << "the kill did not end the drain";
  // The lines the readers had not handed on went; the script had ended
  // cleanly, so its animation is used.
  EXPECT_LT(texts_of<RunOutput>(got).size(), 120u);
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RunSummary>(got[got.size() - 2]));
  EXPECT_EQ(describe(got.back()), "done:0");
  EXPECT_NE(qm_test::read_file(log_path).find("kill signal received while draining"), std::string::npos);
}

TEST_F(RunPython, NoAnimationFileIsLeftWhateverTheRunCameTo) {
  // Each script writes its animation file first and says where.
  const std::string writes = R"(
import sys, time
open(sys.argv[-2], "w").write("{")
print("file", sys.argv[-2], flush=True)
)";
  struct Case {
    const char* name;
    std::string tail;
    bool kill;
    const char* done;
  };
  const Case cases[] = {
      {"exit code 3", "sys.exit(3)\n", false, "done:3"},
      {"a file that does not parse", "import os\nos._exit(0)\n", false, "done:0"},
      {"killed", "time.sleep(120)\n", true, "done:null"},
      {"a directory with files in it in its place",
       "import os\nos.remove(sys.argv[-2])\nos.makedirs(sys.argv[-2] + '/deep')\n"
       "open(sys.argv[-2] + '/deep/x', 'w').write('x')\nos._exit(0)\n",
       false, "done:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = session();
    start(s, qm_test::write_file(dir, "file_" + std::to_string(++scripts) + ".py", writes + c.tail));
    const RunMessage first = next(s);
    const std::string line = describe(first);
    ASSERT_EQ(line.rfind("out:file ", 0), 0u) << line;
    const std::filesystem::path path = line.substr(9);
    if (c.kill) s.kill_tx->send(server::KillSignal{});
    std::vector<RunMessage> rest = until_done(s);
    EXPECT_EQ(describe(rest.back()), c.done);
    std::error_code ec;
    EXPECT_TRUE(eventually([&] {
      return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    })) << path;
  }

  // A failure on the server's side: the sink throws after a good parse, so
  // the run ends by an exception, without its done message.
  Session s = session();
  server::spawn(server::run_python(
      qm_test::write_file(dir, "sink_fails.py", writes + kTwoScenes), std::nullopt, *s.tx,
      s.kill_tx->subscribe(),
      [](std::shared_ptr<const engine::Animation>) { throw std::runtime_error("the sink failed"); }, 24,
      false));
  const std::string line = describe(next(s));
  ASSERT_EQ(line.rfind("out:file ", 0), 0u) << line;
  const std::filesystem::path path = line.substr(9);
  // Written over at the script's end, parsed, then handed to the sink.
  std::error_code ec;
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(std::filesystem::symlink_status(path, ec)); }))
      << path;
}

TEST_F(RunPython, AFloodOfLinesArrivesWholeAndInOrderWithBoundedMemory) {
  // 100 000 lines of 1000 bytes (100 MB) against a consumer that starts
  // late: the bounded channel and the full pipe hold the child back.
  Session s = session();
  start(s, qm_test::write_file(dir, "flood.py", R"(
import sys
pad = "x" * 990
w = sys.stdout.write
for i in range(100000):
    w("%09d%s\n" % (i, pad))
)" + std::string(kTwoScenes)));
  // (The consumer, one future per message, is far slower than the child.)
  const std::size_t before = qm_test::resident_bytes();
  std::size_t most = before;
  std::size_t lines = 0;
  bool in_order = true;
  for (;;) {
    RunMessage m = next(s);
    if (auto* o = std::get_if<RunOutput>(&m)) {
      if (o->text.size() != 999 || std::stoul(o->text.substr(0, 9)) != lines) in_order = false;
      ++lines;
      if (lines % 1000 == 0) most = std::max(most, qm_test::resident_bytes());
    } else if (std::holds_alternative<RunDone>(m)) {
      EXPECT_EQ(describe(m), "done:0");
      break;
    }
  }
  EXPECT_EQ(lines, 100000u);
  EXPECT_TRUE(in_order);
  if (qm_test::kResidentMemoryMeansUse) {
    EXPECT_LT(most - before, 32u << 20) << "resident memory grew by " << (most - before) << " bytes";
  }
}

TEST_F(RunPython, EveryLogEventOfARunHasTheLauncherTarget) {
  const std::string log_path = dir / "log.txt";
  std::FILE* log = std::fopen(log_path.c_str(), "w");
  ASSERT_NE(log, nullptr);
  common::log::install({.filter = "server::lancher=info", .color = false, .output = log});
  const std::vector<RunMessage> ok = run(kTwoScenes);
  const std::vector<RunMessage> bad = run("ANIMATION_JSON = 'x'\n");
  // "run_python finished" follows "done": wait for both.
  auto count = [&](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return count(qm_test::read_file(log_path), "run_python finished") == 2; }));
  common::log::set_filter("");
  std::fclose(log);
  ASSERT_EQ(describe(ok.back()), "done:0");
  ASSERT_EQ(describe(bad.back()), "done:0");
  const std::string text = qm_test::read_file(log_path);
  const char* in_order[] = {
      " INFO server::lancher: run_python started run_id=",
      " INFO server::lancher: python3 process spawned run_id=",
      " INFO server::lancher: python3 process exited, draining stdout/stderr run_id=",
      " INFO server::lancher: stdout/stderr drained run_id=",
      " INFO server::lancher: animation cached run_id=",
      " INFO server::lancher: sending Done message run_id=",
      // The second run (the first one's last line may come before or after).
      " INFO server::lancher: run_python started run_id=",
      " WARN server::lancher: failed to parse animation run_id=",
      " INFO server::lancher: sending Done message run_id=",
  };
  std::size_t at = 0;
  for (const char* want : in_order) {
    const std::size_t found = text.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << "\nin:\n" << text;
    at = found + 1;
  }
  EXPECT_NE(text.find("frame_count=15 scenes=2"), std::string::npos) << text;
  EXPECT_NE(text.find("exit_code=0"), std::string::npos) << text;
  EXPECT_EQ(count(text, "server::lancher"), 14u) << text;
}

TEST(GlobalCueFrames, SceneOffsetsSortedAndDistinct) {
  auto summary = [](std::uint32_t frames, std::vector<std::uint32_t> cues) {
    engine::SceneSummary s;
    s.frame_count = frames;
    s.cue_frames = std::move(cues);
    return s;
  };
  EXPECT_EQ(server::global_cue_frames({summary(10, {4, 0}), summary(5, {2, 0})}),
            (std::vector<std::uint32_t>{0, 4, 10, 12}));
  EXPECT_EQ(server::global_cue_frames({summary(10, {3, 3, 3})}), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(server::global_cue_frames({summary(0, {0}), summary(4, {0})}), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(server::global_cue_frames({}), (std::vector<std::uint32_t>{}));
  // Plain 32-bit additions wrap.
  EXPECT_EQ(server::global_cue_frames({summary(4294967295u, {}), summary(3, {2})}),
            (std::vector<std::uint32_t>{1}));
}

}  // namespace
