// The processes of scene scripts and encoders against the real server
// (`quillmote open`): a script reads the terminal the server runs in, and
// neither what it starts (in a session of its own, or orphaned) nor the
// server's working files outlive the server, whether it is stopped with
// SIGTERM or Ctrl-C, or killed outright (whose hidden export files the next
// start clears).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/http_client.hpp"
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
