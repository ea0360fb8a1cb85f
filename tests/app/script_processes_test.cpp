// The processes of scene scripts and encoders against the real server
// (`quillmote open`): a script reads the terminal the server runs in, and
// neither what it starts (in a session of its own, or orphaned) nor the
// server's working files outlive the server, whether it is stopped with
// SIGTERM or Ctrl-C, or killed outright (whose hidden export files the next
// start clears).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/installed_copy.hpp"
#include "support/live_server.hpp"
#include "support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::kLiveToken;
using qm_test::kTwoScenes;
using qm_test::run_request;
using qm_test::text_of;

class ScriptProcesses : public qm_test::LiveServerTest {
 protected:
  // POSTs `body` to `route` on a thread of its own (the answer comes when the
  // export ends, or never when the server goes first).
  std::thread post(const std::string& route, const std::string& body) {
    return std::thread([port = server->port(), route, body] {
      (void)qm_test::http_exchange(port,
                                   qm_test::request_text("POST", route + "?token=" + kLiveToken,
                                                         {"Content-Type: application/json"}, body),
                                   false, qm_test::kRunDeadline);
    });
  }

  // A PDF export of the cue frames of the sequence `seq` as
  // "exports/NAME.pdf": the answer, once the export has ended.
  qm_test::HttpResponse export_pdf(const std::string& seq, const std::string& name) const {
    return qm_test::http_exchange(
        server->port(),
        qm_test::request_text("POST", "/export-pdf?token=" + kLiveToken, {"Content-Type: application/json"},
                              R"({"seq_path":")" + seq + R"(","filename":")" + name +
                                  R"(","fps":1,"frame_selection":"cue_frames"})"),
        false, qm_test::kRunDeadline);
  }

  // Hidden files of replacements in the project's exports directory.
  std::set<std::string> hidden_exports() const {
    std::set<std::string> hidden;
    if (!fs::is_directory(root / "proj" / "exports")) return hidden;
    for (const std::string& name : qm_test::files_in(root / "proj" / "exports"))
      if (qm_test::is_hidden_replacement(name, "")) hidden.insert(name);
    return hidden;
  }
};

// The pids of a "pids P1 P2 ..." text.
std::vector<pid_t> pids_of(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text.substr(text.find(' ') + 1));
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// A script that starts a child in a session of its own and one that a
// double fork orphaned, says "pids" with its own pid and theirs (on standard
// output, or into the file `pid_file` when given), and sleeps.
std::string leaving_script(const std::string& pid_file = {}) {
  const std::string say =
      pid_file.empty() ? "print(line, flush=True)" : "open('" + pid_file + "', 'w').write(line)";
  return R"(
import os, subprocess, time
away = subprocess.Popen(["sleep", "3600"], start_new_session=True)
forked = subprocess.Popen(["sh", "-c", "setsid sleep 3600 >/dev/null 2>&1 & echo $!"], stdout=subprocess.PIPE)
orphan = forked.stdout.readline().decode().strip()
forked.wait()
line = "pids %d %d %s" % (os.getpid(), away.pid, orphan)
)" + say +
         "\ntime.sleep(3600)\n";
}

TEST_F(ScriptProcesses, AScriptReadsTheTerminalTheServerRunsIn) {
  // As a user runs `open` in a shell: in the foreground of its terminal. A
  // script that reads standard input (input(), a debugger's prompt) reads
  // what is typed there, in a live run as in an export.
  script("ask.py", std::string("line = input()\nprint('got', line, flush=True)\n") + kTwoScenes);
  std::ofstream(root / "proj" / "ask.qmsq") << R"({"scene_files":["scenes/ask.py"]})";
  // Little logging: nobody reads the terminal while the test waits.
  start_with({{"QUILLMOTE_LOG", "warn,server::service=info"}}, /*on_terminal=*/true);
  {
    auto ws = connect();
    ws->send_text(run_request("scenes/ask.py"));
    ASSERT_TRUE(server->write_terminal("hello\n"));
    const std::vector<std::string> got = until_done(*ws);
    EXPECT_NE(std::find(got.begin(), got.end(), R"({"type":"output","text":"got hello"})"), got.end());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");
  }
  {
    qm_test::HttpResponse answer;
    std::thread exporting([&, port = server->port()] {
      answer = qm_test::http_exchange(
          port,
          qm_test::request_text(
              "POST", "/export-pdf?token=" + kLiveToken, {"Content-Type: application/json"},
              R"({"seq_path":"ask.qmsq","filename":"asked","fps":1,"frame_selection":"cue_frames"})"),
          false, qm_test::kRunDeadline);
    });
    EXPECT_TRUE(server->write_terminal("again\n"));
    exporting.join();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"success":true,"path":"exports/asked.pdf"})");
  }
}

TEST_F(ScriptProcesses, AScriptBorrowsTheTerminalToReadAndItsKeysStillReachTheServer) {
  // The script's tree has a process group of its own, which takes the
  // terminal's foreground when the script reads and gives it back once the
  // script has ended. Ctrl-Z meanwhile gives it back at once (the tree
  // takes it again to read on), and Ctrl-C stops the server as it does
  // while the server holds the terminal.
  script("ask.py", std::string("line = input()\nprint('got', line, flush=True)\n") + kTwoScenes);
  start_with({{"QUILLMOTE_LOG", "warn,server::service=info"}}, /*on_terminal=*/true);
  const pid_t server_group = server->pid();  // it leads the terminal's session
  auto held_by_a_script = [&] {
    const pid_t foreground = server->terminal_foreground();
    return foreground > 0 && foreground != server_group;
  };
  auto held_by_the_server = [&] { return server->terminal_foreground() == server_group; };
  ASSERT_TRUE(held_by_the_server());
  auto ws = connect();
  {
    SCOPED_TRACE("a line");
    ws->send_text(run_request("scenes/ask.py"));
    ASSERT_TRUE(qm_test::eventually(held_by_a_script)) << "the script's group did not take the terminal";
    ASSERT_TRUE(server->write_terminal("hello\n"));
    const std::vector<std::string> got = until_done(*ws);
    EXPECT_NE(std::find(got.begin(), got.end(), R"({"type":"output","text":"got hello"})"), got.end());
    EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");
    EXPECT_TRUE(qm_test::eventually(held_by_the_server)) << "the terminal was not given back";
  }
  {
    SCOPED_TRACE("Ctrl-Z");
    ws->send_text(run_request("scenes/ask.py"));
    ASSERT_TRUE(qm_test::eventually(held_by_a_script));
    ASSERT_TRUE(server->write_terminal("\x1a"));
    EXPECT_TRUE(qm_test::eventually(held_by_the_server)) << "Ctrl-Z left the terminal with the script";
    // This server's group cannot be stopped (no shell of the session holds
    // it), so the tree goes on, and reads again.
    ASSERT_TRUE(qm_test::eventually(held_by_a_script));
    ASSERT_TRUE(server->write_terminal("after\n"));
    const std::vector<std::string> got = until_done(*ws);
    EXPECT_NE(std::find(got.begin(), got.end(), R"({"type":"output","text":"got after"})"), got.end());
    EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");
  }
  {
    SCOPED_TRACE("Ctrl-C");
    ws->send_text(run_request("scenes/ask.py"));
    ASSERT_TRUE(qm_test::eventually(held_by_a_script));
    ASSERT_TRUE(server->write_terminal("\x03"));
    ASSERT_TRUE(server->wait_exit(std::chrono::seconds(60)).has_value()) << "Ctrl-C did not end the server";
    EXPECT_EQ(server->end_signal(), SIGINT);
  }
}

TEST_F(ScriptProcesses, NothingAScriptStartsOutlivesTheServerHoweverItEnds) {
  script("live.py", leaving_script());
  script("export.py", leaving_script("export.pids"));
  std::ofstream(root / "proj" / "export.qmsq") << R"({"scene_files":["scenes/export.py"]})";
  const fs::path pid_file = root / "proj" / "export.pids";
  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(pid_file);
    start();
    auto ws = connect();
    ws->send_text(run_request("scenes/live.py"));
    std::optional<std::string> said;
    while ((said = ws->read_text()) && text_of(*said, "output").rfind("pids ", 0) != 0) {
    }
    ASSERT_TRUE(said) << "the live run said nothing";
    std::vector<pid_t> pids = pids_of(text_of(*said, "output"));
    // An export whose script runs meanwhile.
    std::thread exporting = post(
        "/export-pdf", R"({"seq_path":"export.qmsq","filename":"x","fps":1,"frame_selection":"cue_frames"})");
    const bool written = qm_test::eventually(
        [&] { return qm_test::read_file(pid_file).rfind("pids ", 0) == 0; }, qm_test::kRunDeadline);
    if (written) {
      for (pid_t pid : pids_of(qm_test::read_file(pid_file))) pids.push_back(pid);
    }

    server->send_signal(sig);
    const std::optional<int> ended = server->wait_exit(std::chrono::seconds(60));
    exporting.join();
    ASSERT_TRUE(written) << "the export's script said nothing";
    ASSERT_EQ(pids.size(), 6u);
    ASSERT_TRUE(ended.has_value()) << "the server did not end";
    EXPECT_EQ(server->end_signal(), sig) << "it ended otherwise than by the signal";
    for (pid_t pid : pids)
      EXPECT_TRUE(qm_test::wait_until_ended(pid)) << "pid " << pid << " outlived the server";
    if (sig != SIGKILL) {
      // The tree files' directory and the export's working directory went too.
      EXPECT_EQ(qm_test::files_in(root / "tmp"), std::set<std::string>{});
    }
    for (const std::string& name : qm_test::files_in(root / "tmp")) fs::remove_all(root / "tmp" / name);
  }
}

// A script's signals to its own process group (a clean-up that ends
// "everything of mine") end its own run, and reach nothing else: not the
// server, not another connection's run, not an export's script, whether
// the script sends them itself or a process it started does.
TEST_F(ScriptProcesses, WhatAScriptSignalsToItsProcessGroupEndsItsOwnRunAlone) {
  script("other.py", "import os, time\nprint('pid', os.getpid(), flush=True)\ntime.sleep(3600)\n");
  const fs::path gate = root / "proj" / "gate";
  script("export.py", "import os, time\nwhile not os.path.exists('gate'):\n    time.sleep(0.02)\n" +
                          std::string(kTwoScenes));
  std::ofstream(root / "proj" / "export.qmsq") << R"({"scene_files":["scenes/export.py"]})";
  start();
  auto other = connect();
  other->send_text(run_request("scenes/other.py"));
  const std::optional<std::string> said = other->read_text();
  ASSERT_TRUE(said.has_value());
  ASSERT_EQ(text_of(*said, "output").rfind("pid ", 0), 0u) << *said;
  const pid_t other_pid = static_cast<pid_t>(std::stol(text_of(*said, "output").substr(4)));
  qm_test::HttpResponse exported;
  std::thread exporting([&] { exported = export_pdf("export.qmsq", "kept"); });

  struct Case {
    const char* name;
    std::string body;
  };
  const std::string no_core =
      "import os, resource, signal, subprocess\n"
      "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n";
  const std::vector<Case> cases = {
      {"SIGTERM", no_core + "os.killpg(os.getpgrp(), signal.SIGTERM)\n"},
      {"SIGINT", no_core + "os.killpg(os.getpgrp(), signal.SIGINT)\n"},
      {"SIGHUP", no_core + "os.killpg(os.getpgrp(), signal.SIGHUP)\n"},
      {"SIGQUIT", no_core + "os.killpg(os.getpgrp(), signal.SIGQUIT)\n"},
      {"SIGTERM from a process it started", no_core + "subprocess.run(['sh', '-c', 'kill -TERM 0'])\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script("signals.py", c.body + "import time\ntime.sleep(3600)\n");
    auto ws = connect();
    ws->send_text(run_request("scenes/signals.py"));
    const std::vector<std::string> got = until_done(*ws);
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back(), R"({"type":"done","exit_code":0})") << "the script ran on";
    // The server serves, and the other run goes on.
    EXPECT_EQ(qm_test::http_get(server->port(), "/?token=" + kLiveToken).status, 200);
    EXPECT_FALSE(qm_test::pid_gone(other_pid));
  }
  // The export's script was not reached either: it ends as it should.
  std::ofstream(gate) << "go";
  exporting.join();
  EXPECT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.body, R"({"success":true,"path":"exports/kept.pdf"})");
  other->send_text(R"({"type":"terminate"})");
  const std::vector<std::string> ended = until_done(*other);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back(), R"({"type":"done","exit_code":null})");
  EXPECT_TRUE(qm_test::wait_until_ended(other_pid));
  ASSERT_EQ(server->wait_exit(std::chrono::milliseconds(0)), std::nullopt) << "the server ended";
}

// A script's parent is the helper that holds its tree; a script may stop
// it (os.kill(os.getppid(), SIGSTOP)). Its run still ends when it is
// asked to (terminate, a closed connection, the server's end), and when
// the script ends by itself, in a live run as in an export.
TEST_F(ScriptProcesses, AScriptThatStopsItsHelperStillEndsItsRun) {
  const std::string stopper =
      "import os, signal, subprocess, time\n"
      "away = subprocess.Popen(['sleep', '3600'], start_new_session=True,\n"
      "                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "os.kill(os.getppid(), signal.SIGSTOP)\n"
      "print('pids', os.getpid(), away.pid, flush=True)\n";
  script("stuck.py", stopper + "time.sleep(3600)\n");
  script("done.py", stopper + kTwoScenes);
  std::ofstream(root / "proj" / "done.qmsq") << R"({"scene_files":["scenes/done.py"]})";

  // The pids a run says, once it has said them.
  auto said_pids = [](qm_test::WsClient& ws) {
    std::optional<std::string> said;
    while ((said = ws.read_text()) && text_of(*said, "output").rfind("pids ", 0) != 0) {
    }
    return said ? pids_of(text_of(*said, "output")) : std::vector<pid_t>{};
  };
  start();
  {
    SCOPED_TRACE("terminate");
    auto ws = connect();
    ws->send_text(run_request("scenes/stuck.py"));
    const std::vector<pid_t> pids = said_pids(*ws);
    ASSERT_EQ(pids.size(), 2u);
    ws->send_text(R"({"type":"terminate"})");
    EXPECT_EQ(ws->read_text(), std::optional<std::string>(R"({"type":"done","exit_code":null})"));
    for (pid_t pid : pids) EXPECT_TRUE(qm_test::wait_until_ended(pid)) << pid;
  }
  {
    SCOPED_TRACE("a closed connection");
    std::vector<pid_t> pids;
    {
      auto ws = connect();
      ws->send_text(run_request("scenes/stuck.py"));
      pids = said_pids(*ws);
    }
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_TRUE(qm_test::wait_until_ended(pid)) << pid;
  }
  {
    SCOPED_TRACE("the script ends by itself");
    auto ws = connect();
    ws->send_text(run_request("scenes/done.py"));
    const std::vector<pid_t> pids = said_pids(*ws);
    ASSERT_EQ(pids.size(), 2u);
    const std::vector<std::string> rest = until_done(*ws);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front().rfind(R"({"type":"tree")", 0), 0u) << rest.front();
    EXPECT_EQ(rest.back(), R"({"type":"done","exit_code":0})");
    for (pid_t pid : pids) EXPECT_TRUE(qm_test::wait_until_ended(pid)) << pid;
  }
  {
    SCOPED_TRACE("an export's script");
    const qm_test::HttpResponse answer = export_pdf("done.qmsq", "done");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"success":true,"path":"exports/done.pdf"})");
  }
  {
    SCOPED_TRACE("the server's end");
    auto ws = connect();
    ws->send_text(run_request("scenes/stuck.py"));
    const std::vector<pid_t> pids = said_pids(*ws);
    ASSERT_EQ(pids.size(), 2u);
    server->send_signal(SIGTERM);
    ASSERT_TRUE(server->wait_exit(std::chrono::seconds(60)).has_value());
    EXPECT_EQ(server->end_signal(), SIGTERM);
    for (pid_t pid : pids) EXPECT_TRUE(qm_test::wait_until_ended(pid)) << pid;
  }
}

// A copy of the executable starts scripts through the helper beside it
// (the build's own is for the programs that run from the build tree): one
// that is missing there is missing, and one that is there but cannot run is
// said to be so, by its path.
TEST_F(ScriptProcesses, WhatIsWrongWithTheHelperBesideTheExecutableIsSaid) {
  script("hello.py", kTwoScenes);
  const fs::path bin = root / "bin";
  const std::string helper = (bin / "quillmote-subreaper").string();
  const fs::path built_helper = fs::path(QM_EXECUTABLE).parent_path() / "quillmote-subreaper";
  struct Case {
    std::string name;
    std::function<void()> place;  // what stands where the helper would (nothing: none)
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, "quillmote-subreaper is missing beside the executable"},
      {"not executable",
       [&] {
         fs::copy_file(built_helper, helper);
         fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
       },
       helper + " is not executable (mode 0644)"},
      {"a link to nothing", [&] { fs::create_symlink(root / "gone", helper); },
       helper + " is a link to " + (root / "gone").string() + ", which does not exist"},
      {"a directory", [&] { fs::create_directory(helper); }, helper + " is a directory, not a file"},
      {"an empty file",
       [&] {
         std::ofstream{helper};
         fs::permissions(helper, fs::perms::owner_all);
       },
       helper + " is empty"},
      {"not a program",
       [&] {
         std::ofstream(helper) << "not a program\n";
         fs::permissions(helper, fs::perms::owner_all);
       },
       "cannot run " + helper + ": Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    const std::string exe = qm_test::install_copy(bin, {"quillmote-subreaper"});
    if (c.place) c.place();
    server.emplace(std::vector<std::string>{"open", "proj", "-p", "0", "--token", kLiveToken}, server_env(),
                   root.string(), exe);
    ASSERT_TRUE(server->wait_until_listening()) << server->err();
    auto ws = connect();
    ws->send_text(run_request("scenes/hello.py"));
    EXPECT_EQ(until_done(*ws), (std::vector<std::string>{
                                   R"({"type":"error","text":"Failed to start python3: )" + c.error + R"("})",
                                   R"({"type":"done","exit_code":null})"}));
  }
  // Beside a copy with all its files, the script runs.
  fs::remove_all(bin);
  server.emplace(std::vector<std::string>{"open", "proj", "-p", "0", "--token", kLiveToken}, server_env(),
                 root.string(), qm_test::install_copy(bin));
  ASSERT_TRUE(server->wait_until_listening()) << server->err();
  auto ws = connect();
  ws->send_text(run_request("scenes/hello.py"));
  const std::vector<std::string> got = until_done(*ws);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");
}

// A stand-in ffmpeg that answers -version, writes part of a video to its
// output (its last argument), says its pid in $FAKE_FFMPEG_PID and waits.
constexpr const char* kStuckFfmpeg = R"(#!/bin/sh
[ "$1" = "-version" ] && exit 0
for out; do :; done
echo "part of a video" > "$out"
echo $$ > "$FAKE_FFMPEG_PID"
exec sleep 3600
)";

TEST_F(ScriptProcesses, AStoppedServerLeavesNoExportFilesAndAKilledOnesGoAtTheNextStart) {
  const fs::path bin = root / "bin";
  fs::create_directory(bin);
  std::ofstream(bin / "ffmpeg") << kStuckFfmpeg;
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const fs::path ffmpeg_pid = root / "ffmpeg.pid";
  const qm_test::EnvChanges env = {{"PATH", bin.string() + ":/usr/bin:/bin"},
                                   {"FAKE_FFMPEG_PID", ffmpeg_pid.string()}};
  script("quick.py", kTwoScenes);
  const fs::path exports = root / "proj" / "exports";

  // Starts a server, loads an animation and leaves a video export in its
  // encoder, its hidden output written; returns the encoder's pid.
  auto export_under_way = [&](std::thread& exporting) -> pid_t {
    fs::remove(ffmpeg_pid);
    start_with(env);
    auto ws = connect();
    ws->send_text(run_request("scenes/quick.py"));
    (void)until_done(*ws);
    exporting = post("/export-video", R"({"filename":"out.mp4"})");
    EXPECT_TRUE(qm_test::eventually([&] { return !hidden_exports().empty() && fs::exists(ffmpeg_pid); },
                                    qm_test::kRunDeadline))
        << "the export did not reach its encoder: " << server->out();
    return static_cast<pid_t>(std::stol("0" + qm_test::read_file(ffmpeg_pid)));
  };

  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    std::thread exporting;
    const pid_t encoder = export_under_way(exporting);
    server->send_signal(sig);
    const std::optional<int> ended = server->wait_exit(std::chrono::seconds(60));
    exporting.join();
    ASSERT_TRUE(ended.has_value()) << "the server did not end";
    EXPECT_EQ(server->end_signal(), sig);
    EXPECT_TRUE(qm_test::wait_until_ended(encoder)) << "the encoder outlived the server";
    EXPECT_EQ(hidden_exports(), std::set<std::string>{});
    EXPECT_EQ(qm_test::files_in(root / "tmp"), std::set<std::string>{});
  }

  // Killed outright, the server leaves its hidden output behind ...
  std::thread exporting;
  const pid_t encoder = export_under_way(exporting);
  const pid_t killed = server->pid();
  server->kill();
  exporting.join();
  EXPECT_TRUE(qm_test::wait_until_ended(encoder)) << "the encoder outlived the server";
  const std::set<std::string> left = hidden_exports();
  ASSERT_EQ(left.size(), 1u);
  // ... which the next start removes, and only that: beside it stand the
  // hidden file of a server that still runs (the one started now), names
  // of another form, a directory of the form, and one in a subdirectory.
  start_with(env);
  EXPECT_EQ(hidden_exports(), std::set<std::string>{});
  const std::string running = ".qm-" + std::to_string(server->pid()) + "-7.tmp.mp4";
  const std::string stale = ".qm-" + std::to_string(killed) + "-8.tmp.mp4";
  for (const std::string& name : {running, stale, std::string(".qm-old.tmp"), std::string("keep.mp4")})
    std::ofstream(exports / name) << "x";
  fs::create_directory(exports / (".qm-" + std::to_string(killed) + "-9.tmp"));
  fs::create_directory(exports / "sub");
  std::ofstream(exports / "sub" / stale) << "x";
  {
    qm_test::ServerProcess next({"open", "proj", "-p", "0", "--token", kLiveToken}, server_env(env),
                                root.string());
    ASSERT_TRUE(next.wait_until_listening()) << next.err();
  }
  EXPECT_EQ(qm_test::files_in(exports),
            (std::set<std::string>{running, ".qm-old.tmp", "keep.mp4",
                                   ".qm-" + std::to_string(killed) + "-9.tmp", "sub"}));
  EXPECT_EQ(qm_test::files_in(exports / "sub"), std::set<std::string>{stale});
}

}  // namespace
