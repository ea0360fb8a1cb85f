#pragma once
// A project served by the real `quillmote open proj -p 0` for tests of live
// runs and of what the server leaves when it ends: a project of its own
// (scenes/, fps 30), the editor's stand-in web files, TMPDIR pointing at an
// empty directory of the test's own, the stand-in authoring package on
// PYTHONPATH, and WebSocket connections with their messages.
//
//   class LiveRun : public qm_test::LiveServerTest {};
//   TEST_F(LiveRun, ...) {
//     script("a.py", qm_test::kTwoScenes);
//     start();
//     auto ws = connect();
//     ws->send_text(qm_test::run_request("scenes/a.py"));
//     std::vector<std::string> got = until_done(*ws);
//   }

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace qm_test {

inline const std::string kLiveToken = "live-token";

// How long a test waits for what a run or an export sends before it takes
// the server for stuck.
inline constexpr std::chrono::milliseconds kRunDeadline{kWaitLimit};

// Two scenes of 10 and 5 frames with cue frames [4, 0] and [2, 0].
inline constexpr const char* kTwoScenes = R"(
with Scene(name="intro", frames=10, cues=[4, 0]):
    rect()
with Scene(name="outro", frames=5, cues=[2, 0]):
    rect()
)";

inline bool pid_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

inline std::string run_request(const std::string& path) {
  return R"({"type":"run","path":")" + path + R"("})";
}

// The text of an output or error message, else empty.
inline std::string text_of(const std::string& msg, const std::string& type) {
  const std::string head = R"({"type":")" + type + R"(","text":")";
  if (msg.rfind(head, 0) != 0) return {};
  return msg.substr(head.size(), msg.size() - head.size() - 2);
}

inline bool is_done(const std::string& msg) {
  return msg.rfind(R"({"type":"done")", 0) == 0;
}

class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    root = fs::canonical(tmp.path());
    fs::create_directories(root / "proj" / "scenes");
    std::ofstream(root / "proj" / "quillmote.toml") << "fps = 30\n";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "web", root / "web", fs::copy_options::recursive);
    fs::create_directory(root / "empty");
    fs::create_directory(root / "tmp");
  }

  // The environment of the server: the suite's, with `extra` over it.
  EnvChanges server_env(const EnvChanges& extra = {}) const {
    EnvChanges env = {{"QUILLMOTE_WEB_DIST", (root / "web").string()},
                      {"NO_COLOR", "1"},
                      {"QUILLMOTE_LOG", "info"},
                      {"PYTHONPATH", std::string(QM_FIXTURES_DIR) + "/python"},
                      {"TMPDIR", (root / "tmp").string()}};
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
  }

  // Starts the server (without python3 on PATH when asked) and waits until
  // it listens.
  void start(bool without_python = false) {
    EnvChanges extra;
    if (without_python) extra["PATH"] = (root / "empty").string();
    start_with(extra);
  }

  // Starts the server with `extra` over its environment, in the foreground
  // of a terminal of its own when asked, and waits until it listens.
  void start_with(const EnvChanges& extra, bool on_terminal = false) {
    const std::vector<std::string> args = {"open", "proj", "-p", "0", "--token", kLiveToken};
    if (on_terminal) {
      server.emplace(ServerProcess::OnTerminal{}, args, server_env(extra), root.string());
    } else {
      server.emplace(args, server_env(extra), root.string());
    }
    ASSERT_TRUE(server->wait_until_listening()) << server->out() << server->err();
  }

  void script(const std::string& name, const std::string& body) {
    std::ofstream(root / "proj" / "scenes" / name, std::ios::binary) << body;
  }

  // A connection, its config message read. A read waits long: a script's
  // run takes as long as python3 takes to start on a busy machine.
  std::unique_ptr<WsClient> connect() {
    auto ws = std::make_unique<WsClient>(server->port(), "/ws?token=" + kLiveToken, "", kRunDeadline);
    EXPECT_EQ(ws->status(), 101);
    EXPECT_EQ(ws->read_text(), std::optional<std::string>(R"({"type":"config","fps":30})"));
    return ws;
  }

  // Every message up to the next done (file_changed messages left out).
  static std::vector<std::string> until_done(WsClient& ws) {
    std::vector<std::string> got;
    for (;;) {
      std::optional<std::string> m = ws.read_text();
      if (!m) {
        ADD_FAILURE() << "the connection ended before done";
        return got;
      }
      if (m->rfind(R"({"type":"file_changed")", 0) == 0) continue;
      got.push_back(*m);
      if (is_done(*m)) return got;
    }
  }

  TempDir tmp;
  std::filesystem::path root;
  std::optional<ServerProcess> server;
};

}  // namespace qm_test
