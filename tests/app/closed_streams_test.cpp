// The executable started with some of its standard streams closed (by a
// parent that ran it as `quillmote ... <&- >&-`): each closed one is
// /dev/null before the process opens anything, so no descriptor of its own
// (the interrupt pipe, a socket, a file) is taken for standard input or
// output, and the server serves and the batch commands do their work as
// with all three open.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/listening_port.hpp"
#include "support/live_server.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::kLiveToken;

struct Closed {
  const char* redirections;  // as a shell closes them
  std::vector<int> streams;
};

const std::vector<Closed> kClosedCases = {
    {"<&- >&-", {0, 1}},  // the interrupt pipe's two ends used to become 0 and 1
    {"<&- >&- 2>&-", {0, 1, 2}},
    {">&-", {1}},
    {"2>&-", {2}},
};

// A shell that closes `redirections` and then runs the executable with the
// arguments that follow.
std::vector<std::string> closing_shell(const std::string& redirections,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"-c", "exec " + redirections + "; exec \"$0\" \"$@\"", QM_EXECUTABLE};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string fd_target(pid_t pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).native();
}

// Whether our child `pid` has ended (it is left to be reaped).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

class ClosedStandardStreams : public qm_test::LiveServerTest {};

TEST_F(ClosedStandardStreams, TheServerServesWithAnyOfThemClosed) {
  script("hello.py", std::string("print('hello', flush=True)\n") + qm_test::kTwoScenes);
  for (const Closed& c : kClosedCases) {
    SCOPED_TRACE(c.redirections);
    // Logging on, so that every request writes lines to standard output.
    qm_test::ServerProcess server(
        closing_shell(c.redirections, {"open", "proj", "-p", "0", "--token", kLiveToken}),
        server_env({{"QUILLMOTE_LOG", "debug"}}), root.string(), "/bin/sh");
    std::uint16_t port = 0;
    bool ended = false;
    ASSERT_TRUE(qm_test::eventually([&] {
      ended = has_ended(server.pid());
      return ended || (port = qm_test::listening_port(server.pid())) != 0;
    }));
    ASSERT_FALSE(ended) << "it ended before it listened: " << server.err();
    for (int stream : c.streams) EXPECT_EQ(fd_target(server.pid(), stream), "/dev/null") << stream;
    // Requests and a live run, each logged, and the server goes on.
    for (int i = 0; i < 3; ++i) {
      const qm_test::HttpResponse page = qm_test::http_get(port, "/?token=" + kLiveToken);
      EXPECT_EQ(page.status, 200);
    }
    {
      qm_test::WsClient ws(port, "/ws?token=" + kLiveToken, "", qm_test::kRunDeadline);
      ASSERT_EQ(ws.status(), 101);
      EXPECT_EQ(ws.read_text(), std::optional<std::string>(R"({"type":"config","fps":30})"));
      ws.send_text(qm_test::run_request("scenes/hello.py"));
      const std::vector<std::string> got = until_done(ws);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), R"({"type":"output","text":"hello"})");
      EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");
    }
    EXPECT_EQ(qm_test::http_get(port, "/?token=" + kLiveToken).status, 200);
    // And it ends by the signal that ends it (its interrupt pipe works).
    server.send_signal(SIGTERM);
    ASSERT_TRUE(server.wait_exit().has_value());
    EXPECT_EQ(server.end_signal(), SIGTERM);
  }
}

TEST(ClosedStandardStreamsBatch, TheBatchCommandsDoTheirWorkWithAnyOfThemClosed) {
  const std::string animation = std::string(QM_FIXTURES_DIR) + "/example_animation.json";
  for (const Closed& c : kClosedCases) {
    SCOPED_TRACE(c.redirections);
    qm_test::TempDir dir;
    struct Command {
      std::vector<std::string> args;
      std::string written;  // what it makes in `dir`
    };
    const std::vector<Command> commands = {
        {{"render-png", animation, dir / "frames"}, "frames/frame71.png"},
        {{"render-pdf", animation, dir / "all.pdf"}, "all.pdf"},
        {{"init", dir / "project"}, "project/quillmote.toml"},
    };
    for (const Command& command : commands) {
      SCOPED_TRACE(command.args.front());
      // Logging on: the render commands log every frame to standard output.
      const qm_test::RunResult r = qm_test::run_program(
          "/bin/sh", closing_shell(c.redirections, command.args), {{"QUILLMOTE_LOG", "debug"}});
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_regular_file(dir / command.written)) << command.written;
    }
  }
}

}  // namespace
