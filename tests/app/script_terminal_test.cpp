// A script's tree and the terminal the real server (`quillmote open`) runs
// in: whatever the script did with the terminal's foreground (handed it to
// its own group, to a child's group, or to a group that then died, as
// shells, pagers and editors with job control do), the server's group holds
// it again once the run has ended, so Ctrl-C reaches the server and a later
// script reads what is typed; and an interactive shell that a script starts,
// which asks for the foreground by signalling its own group, reads the
// terminal.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/live_server.hpp"

namespace {

using qm_test::kTwoScenes;
using qm_test::run_request;

// What a script needs to hand the foreground on by itself: SIGTTOU ignored
// (tcsetpgrp from outside the foreground would stop it), the terminal, and
// `hand(group)`, which says whether the group got it.
constexpr const char* kHanding = R"(
import os, signal, subprocess
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
tty = os.open("/dev/tty", os.O_RDWR)
def hand(group):
    os.tcsetpgrp(tty, group)
    print("handed", os.tcgetpgrp(tty) == group, flush=True)
)";

class ScriptTerminal : public qm_test::LiveServerTest {
 protected:
  void SetUp() override {
    LiveServerTest::SetUp();
    script("ask.py", std::string("line = input()\nprint('got', line, flush=True)\n") + kTwoScenes);
  }

  void start_on_terminal() {
    // Little logging: nobody reads the terminal while the test waits.
    start_with({{"QUILLMOTE_LOG", "warn,server::service=info"}}, /*on_terminal=*/true);
  }

  // The server leads the terminal's session, so its group is numbered as
  // the server.
  bool held_by_the_server() const { return server->terminal_foreground() == server->pid(); }
  bool held_by_a_script() const {
    const pid_t foreground = server->terminal_foreground();
    return foreground > 0 && foreground != server->pid();
  }

  // The run of `path` to its end: its output texts, and the done message.
  std::vector<std::string> run(qm_test::WsClient& ws, const std::string& path) {
    ws.send_text(run_request(path));
    return until_done(ws);
  }

  // What follows a run once the server's group holds the terminal again: a
  // script that reads gets what is typed, and Ctrl-C ends the server.
  void the_terminal_is_the_servers_again(qm_test::WsClient& ws) {
    ASSERT_TRUE(qm_test::eventually([&] { return held_by_the_server(); }))
        << "the foreground stayed with " << server->terminal_foreground();
    {
      SCOPED_TRACE("a script that reads");
      ws.send_text(run_request("scenes/ask.py"));
      ASSERT_TRUE(qm_test::eventually([&] { return held_by_a_script(); }));
      ASSERT_TRUE(server->write_terminal("hello\n"));
      const std::vector<std::string> got = until_done(ws);
      EXPECT_NE(std::find(got.begin(), got.end(), R"({"type":"output","text":"got hello"})"), got.end());
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");
      EXPECT_TRUE(qm_test::eventually([&] { return held_by_the_server(); }));
    }
    SCOPED_TRACE("Ctrl-C");
    ASSERT_TRUE(server->write_terminal("\x03"));
    ASSERT_TRUE(server->wait_exit(std::chrono::seconds(60)).has_value()) << "Ctrl-C did not end the server";
    EXPECT_EQ(server->end_signal(), SIGINT);
  }
};

bool has(const std::vector<std::string>& got, const std::string& message) {
  return std::find(got.begin(), got.end(), message) != got.end();
}

TEST_F(ScriptTerminal, TheForegroundComesBackFromWhereverTheScriptHandedIt) {
  struct Case {
    const char* name;
    std::string body;
    const char* done;  // the run's last message
  };
  const std::string ends = kTwoScenes;
  const Case cases[] = {
      {"to its own group", "hand(os.getpgrp())\n" + ends, R"({"type":"done","exit_code":0})"},
      // The child still runs in the foreground when the script ends.
      {"to a child's new group",
       "child = subprocess.Popen(['sleep', '3600'], process_group=0)\nhand(child.pid)\n" + ends,
       R"({"type":"done","exit_code":0})"},
      {"to a group that then dies",
       "child = subprocess.Popen(['sleep', '3600'], process_group=0)\nhand(child.pid)\n"
       "child.kill()\nchild.wait()\n" +
           ends,
       R"({"type":"done","exit_code":0})"},
      // Its helper cannot give it back: the server takes it.
      {"to a group that then dies, and its helper killed",
       "child = subprocess.Popen(['sleep', '3600'], process_group=0)\nhand(child.pid)\n"
       "child.kill()\nchild.wait()\nos.kill(os.getppid(), signal.SIGKILL)\n",
       R"({"type":"done","exit_code":null})"},
      // Its helper is stopped when the script ends, and again whenever it
      // is woken, till the server ends it.
      {"to a child's new group, its helper stopped over and over",
       "child = subprocess.Popen(['sleep', '3600'], process_group=0)\nhand(child.pid)\n"
       "subprocess.Popen(['sh', '-c', 'while kill -STOP %d; do :; done' % os.getppid()])\n" +
           ends,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script("hand.py", kHanding + c.body);
    start_on_terminal();
    ASSERT_TRUE(held_by_the_server());
    auto ws = connect();
    const std::vector<std::string> got = run(*ws, "scenes/hand.py");
    ASSERT_TRUE(has(got, R"({"type":"output","text":"handed True"})")) << "the script did not hand it on";
    if (c.done != nullptr) {
      EXPECT_EQ(got.back(), c.done);
    }
    the_terminal_is_the_servers_again(*ws);
  }
}

TEST_F(ScriptTerminal, AnInteractiveShellThatAScriptStartsReadsTheTerminal) {
  // bash -i finds itself outside the foreground and sends SIGTTIN to its
  // own group (kill(0, SIGTTIN)) until its group holds the terminal; then it
  // takes a group of its own, reads its line and ends.
  script("shell.py",
         "import subprocess\nsubprocess.run(['bash', '--norc', '-i', '-c', 'read x; echo got $x'])\n" +
             std::string(kTwoScenes));
  start_on_terminal();
  auto ws = connect();
  ws->send_text(run_request("scenes/shell.py"));
  ASSERT_TRUE(qm_test::eventually([&] { return held_by_a_script(); })) << "the shell never got the terminal";
  ASSERT_TRUE(server->write_terminal("hello\n"));
  const std::vector<std::string> got = until_done(*ws);
  EXPECT_TRUE(has(got, R"({"type":"output","text":"got hello"})"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), R"({"type":"done","exit_code":0})");
  the_terminal_is_the_servers_again(*ws);
}

}  // namespace
