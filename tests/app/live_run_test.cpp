// Live editing against the real server (`quillmote open proj -p 0`): scene
// scripts run through the stand-in authoring package on a WebSocket
// request, their lines, tree and end as the editor sees them, kills by a
// new run and by a client that goes away, and files changed on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/live_server.hpp"
#include "support/resident_memory.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qm_test::eventually;
using qm_test::ServerProcess;
using qm_test::WsClient;

const std::string& kToken = qm_test::kLiveToken;
using qm_test::is_done;
using qm_test::kTwoScenes;
using qm_test::pid_gone;
using qm_test::run_request;
using qm_test::text_of;

class LiveRun : public qm_test::LiveServerTest {};

TEST_F(LiveRun, ARunPrintsItsLinesSendsItsTreeAndEndsWithZero) {
  script("a.py",
         std::string("import sys\nprint('one')\nprint('two')\nsys.stderr.write('warn\\n')\n") + kTwoScenes);
  start();
  auto ws = connect();
  ws->send_text(run_request("scenes/a.py"));
  const std::vector<std::string> got = until_done(*ws);
  ASSERT_GE(got.size(), 5u);
  std::vector<std::string> out;
  for (const auto& m : got)
    if (auto t = text_of(m, "output"); !t.empty()) out.push_back(t);
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two"}));
  EXPECT_NE(std::find(got.begin(), got.end(), R"({"type":"error","text":"warn"})"), got.end());
  const std::string& tree = got[got.size() - 2];
  EXPECT_EQ(tree.rfind(R"({"type":"tree","key_frames":[0,)", 0), 0u) << tree;
  EXPECT_NE(tree.find(R"("cue_frames":[0,4,10,12],"frame_count":15,"scenes":[{"name":"intro",)"),
            std::string::npos)
      << tree;
  EXPECT_NE(tree.find(R"({"name":"outro","key_frames":)"), std::string::npos) << tree;
  EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");

  // The tree file went to a directory of the server's own below TMPDIR,
  // open to nobody else, and is gone after the run.
  std::vector<fs::path> made(fs::directory_iterator(root / "tmp"), fs::directory_iterator());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].filename().native().rfind("quillmote-live-", 0), 0u) << made[0];
  EXPECT_EQ(fs::symlink_status(made[0]).type(), fs::file_type::directory);
  EXPECT_EQ(fs::status(made[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(eventually([&] { return fs::is_empty(made[0]); })) << "the tree file stayed";
}

TEST_F(LiveRun, FailuresArriveAsErrorsAndTheirDone) {
  script("fail.py", "import sys\nsys.stderr.write('broken\\n')\nsys.exit(3)\n");
  script("bad.py", "ANIMATION_JSON = '{'\n");
  start();
  auto ws = connect();
  ws->send_text(run_request("scenes/fail.py"));
  EXPECT_EQ(until_done(*ws), (std::vector<std::string>{R"({"type":"error","text":"broken"})",
                                                       R"({"type":"done","exit_code":3})"}));
  ws->send_text(run_request("scenes/bad.py"));
  const std::vector<std::string> bad = until_done(*ws);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(text_of(bad[0], "error").rfind("failed to parse animation: ", 0), 0u) << bad[0];
  EXPECT_EQ(bad[1], R"({"type":"done","exit_code":0})");
}

TEST_F(LiveRun, WithoutPython3TheRunSaysSoAndEnds) {
  script("a.py", kTwoScenes);
  start(/*without_python=*/true);
  auto ws = connect();
  ws->send_text(run_request("scenes/a.py"));
  EXPECT_EQ(
      until_done(*ws),
      (std::vector<std::string>{
          R"x({"type":"error","text":"Failed to start python3: No such file or directory (os error 2)"})x",
          R"({"type":"done","exit_code":null})"}));
}

constexpr const char* kSleeper = R"(
import os, time
print("pid", os.getpid(), flush=True)
time.sleep(120)
)";

// The pid the sleeper prints first (file_changed messages passed over).
pid_t read_pid(WsClient& ws) {
  for (;;) {
    const std::optional<std::string> m = ws.read_text();
    if (!m) return -1;
    if (m->rfind(R"({"type":"file_changed")", 0) == 0) continue;
    const std::string t = text_of(*m, "output");
    return t.rfind("pid ", 0) == 0 ? static_cast<pid_t>(std::stol(t.substr(4))) : -1;
  }
}

TEST_F(LiveRun, ASecondRunKillsTheFirstAndAClientThatLeavesKillsItsRun) {
  script("sleep.py", kSleeper);
  script("quick.py", kTwoScenes);
  start();
  {
    auto ws = connect();
    ws->send_text(run_request("scenes/sleep.py"));
    const pid_t first = read_pid(*ws);
    ASSERT_GT(first, 0);
    ws->send_text(run_request("scenes/quick.py"));
    std::vector<std::string> got = until_done(*ws);
    std::vector<std::string> more = until_done(*ws);
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(std::count(got.begin(), got.end(), R"({"type":"done","exit_code":null})"), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), R"({"type":"done","exit_code":0})"), 1);
    EXPECT_TRUE(pid_gone(first)) << "the first run's python3 still runs";
  }
  {
    auto ws = connect();
    ws->send_text(run_request("scenes/sleep.py"));
    const pid_t pid = read_pid(*ws);
    ASSERT_GT(pid, 0);
    ws.reset();  // the client goes away without a closing handshake
    EXPECT_TRUE(eventually([&] { return pid_gone(pid); })) << "python3 outlived its connection";
  }
}

TEST_F(LiveRun, ScriptsDoNotOutliveAKilledServer) {
  script("sleep.py", kSleeper);
  // An export's script: its output is not read, so it leaves its pid in a file.
  script("export.py", "import os, time\nopen('export.pid', 'w').write(str(os.getpid()))\ntime.sleep(120)\n");
  std::ofstream(root / "proj" / "export.qmsq") << R"({"scene_files":["scenes/export.py"]})";
  start();
  auto ws = connect();
  ws->send_text(run_request("scenes/sleep.py"));
  const pid_t live = read_pid(*ws);
  ASSERT_GT(live, 0);
  // The export's answer comes only once its script has ended.
  std::thread exporting([port = server->port()] {
    (void)qm_test::http_request(
        port, "POST", "/export-pdf?token=" + kToken, {"Content-Type: application/json"},
        R"({"seq_path":"export.qmsq","filename":"x","fps":1,"frame_selection":"cue_frames"})");
  });
  const fs::path pid_file = root / "proj" / "export.pid";
  const bool written = eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
  const pid_t exported = written ? static_cast<pid_t>(std::stol(qm_test::read_file(pid_file))) : -1;
  server->kill();
  exporting.join();
  ASSERT_TRUE(written) << "the export's script did not start";
  EXPECT_TRUE(eventually([&] { return pid_gone(live); })) << "the live run's python3 outlived the server";
  EXPECT_TRUE(eventually([&] { return pid_gone(exported); })) << "the export's python3 outlived the server";
}

TEST_F(LiveRun, AnAnimationFileThatIsNoRegularFileIsNeitherReadNorLeft) {
  // The script puts a FIFO or a link to /dev/zero in place of its animation
  // file: a read of either would block or never end.
  script("fifo.py",
         "import os, sys\nos.mkfifo(sys.argv[-2])\nprint('made', sys.argv[-2], flush=True)\nos._exit(0)\n");
  script("zero.py",
         "import os, sys\nos.symlink('/dev/zero', sys.argv[-2])\nprint('made', sys.argv[-2], "
         "flush=True)\nos._exit(0)\n");
  start();
  auto ws = connect();
  for (const char* name : {"fifo.py", "zero.py"}) {
    SCOPED_TRACE(name);
    ws->send_text(run_request(std::string("scenes/") + name));
    const std::vector<std::string> got = until_done(*ws);
    ASSERT_EQ(got.size(), 2u);
    const std::string made = text_of(got[0], "output");
    ASSERT_EQ(made.rfind("made ", 0), 0u) << got[0];
    EXPECT_EQ(got[1], R"({"type":"done","exit_code":0})");
    const fs::path path = made.substr(5);
    EXPECT_EQ(path.parent_path().parent_path(), root / "tmp");
    std::error_code ec;
    EXPECT_TRUE(eventually([&] { return !fs::exists(fs::symlink_status(path, ec)); })) << path;
  }
  // The server read neither: it still answers, and holds no animation.
  EXPECT_EQ(qm_test::http_get(server->port(), "/frame/0?token=" + kToken).status, 404);
}

TEST_F(LiveRun, AFloodOfLinesArrivesWholeAndInOrder) {
  script("flood.py", "pad = 'x' * 190\nfor i in range(100000):\n    print('%09d%s' % (i, pad))\n" +
                         std::string(kTwoScenes));
  start();
  auto ws = connect();
  const long before = qm_test::peak_resident_kb(server->pid());
  ws->send_text(run_request("scenes/flood.py"));
  std::size_t lines = 0;
  bool in_order = true;
  std::string last;
  for (;;) {
    std::optional<std::string> m = ws->read_text();
    ASSERT_TRUE(m) << "the connection ended after " << lines << " lines";
    const std::string t = text_of(*m, "output");
    if (!t.empty()) {
      if (t.size() != 199 || std::stoul(t.substr(0, 9)) != lines) in_order = false;
      ++lines;
      continue;
    }
    if (is_done(*m)) {
      last = *m;
      break;
    }
  }
  EXPECT_EQ(lines, 100000u);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(last, R"({"type":"done","exit_code":0})");
  // 20 MB went through; the channel of 64 and the pipe hold the rest back.
  if (qm_test::kResidentMemoryMeansUse) {
    const long after = qm_test::peak_resident_kb(server->pid());
    EXPECT_LT(after - before, 16 * 1024)
        << "peak resident memory grew from " << before << " to " << after << " kB";
  }
}

TEST_F(LiveRun, FilesChangedOnDiskReachTheEditor) {
  start();
  auto ws = connect();
  // The connection subscribes as it starts; a change after its config
  // message reaches it.
  std::ofstream(root / "proj" / "scenes" / "new.py") << "x = 1\n";
  EXPECT_EQ(ws->read_text(), std::optional<std::string>(R"({"type":"file_changed","path":"scenes/new.py"})"));

  // The editor's own save is not echoed, nor the hidden file it is written
  // through: what arrives up to the outside write after it is only the rest
  // of the first write's events.
  const qm_test::HttpResponse saved = qm_test::http_request(
      server->port(), "PUT", "/file?token=" + kToken + "&path=scenes/saved.py", {}, "x = 2\n");
  ASSERT_EQ(saved.status, 204);
  std::ofstream(root / "proj" / "scenes" / "other.py") << "y = 1\n";
  for (;;) {
    const std::optional<std::string> m = ws->read_text();
    ASSERT_TRUE(m);
    if (*m == R"({"type":"file_changed","path":"scenes/other.py"})") break;
    EXPECT_EQ(*m, R"({"type":"file_changed","path":"scenes/new.py"})");
  }
}

}  // namespace
