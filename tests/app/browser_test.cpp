// The editor's side of the server in a real browser: headless Chromium opens
// the stand-in editor page of `quillmote open` with the token; the page's
// script holds the live connection, and the test reads what the page shows
// through the browser's DevTools protocol. Skipped when Chromium is not
// installed (scripts/setup.sh installs it).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// A headless Chromium on a page, in a process group of its own that goes
// with the object.
class Browser {
 public:
  Browser(const std::string& program, const std::string& profile, const std::string& url)
      : profile_(profile) {
    std::vector<std::string> args{program,
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--remote-debugging-port=0",
                                  "--user-data-dir=" + profile,
                                  url};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // The DevTools port, once the browser has written it.
  std::optional<std::uint16_t> devtools_port(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(fs::path(profile_) / "DevToolsActivePort");
      int port = 0;
      if (in >> port && port > 0) return static_cast<std::uint16_t>(port);
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  std::string profile_;
  pid_t pid_ = -1;
};

// The DevTools address of the page whose URL begins with `url`.
std::optional<std::string> page_target(std::uint16_t port, const std::string& url,
                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = qm_test::http_get(port, "/json/list");
    if (auto doc = common::json::parse(r.body); r.status == 200 && doc.ok()) {
      for (const auto& target : doc->root().elements()) {
        const auto* type = target.find("type");
        const auto* page_url = target.find("url");
        const auto* ws = target.find("webSocketDebuggerUrl");
        if (!type || type->str() != "page" || !page_url || page_url->str().rfind(url, 0) != 0 || !ws)
          continue;
        const std::string address(ws->str());  // ws://127.0.0.1:PORT/devtools/page/ID
        const std::size_t path = address.find("/devtools/");
        if (path != std::string::npos) return address.substr(path);
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Evaluates `expression` (a promise is awaited) in the page and returns the
// JSON of the result's value, or the protocol's answer when it has none.
std::string evaluate(qm_test::WsClient& devtools, const std::string& expression) {
  std::string request;
  common::JsonWriter w(request);
  w.begin_object().field("id", 1).key("method").value("Runtime.evaluate").key("params").begin_object();
  w.key("expression")
      .value(std::string_view(expression))
      .field("awaitPromise", true)
      .field("returnByValue", true);
  w.end_object().end_object();
  if (!devtools.send_text(request)) return "no connection";
  for (;;) {
    std::optional<std::string> m = devtools.read_text();
    if (!m) return "no answer";
    auto doc = common::json::parse(*m);
    if (!doc.ok()) continue;
    const auto* id = doc->root().find("id");
    if (!id || id->uint != 1) continue;  // an event
    const auto* result = doc->root().find("result");
    const auto* inner = result ? result->find("result") : nullptr;
    const auto* value = inner ? inner->find("value") : nullptr;
    if (!value || !value->is_string()) return *m;
    return std::string(value->str());
  }
}

TEST(Browser, EditorPageReceivesTheFrameRateAndTheAnswerToItsRun) {
  const std::optional<std::string> chromium = find_on_path("chromium");
  if (!chromium) GTEST_SKIP() << "chromium is not installed";

  qm_test::TempDir tmp;
  fs::create_directory(tmp / "proj");
  std::ofstream(tmp / "proj/quillmote.toml") << "fps = 25\n";
  fs::create_directory(tmp / "proj/scenes");
  std::ofstream(tmp / "proj/scenes/main.qmpy")
      << "print('hello')\nwith Scene(name='only', frames=3):\n    rect()\n";
  fs::copy(fs::path(QM_FIXTURES_DIR) / "web", tmp / "web", fs::copy_options::recursive);
  qm_test::ServerProcess server({"open", "proj", "-p", "0", "--token", "browsertoken"},
                                {{"QUILLMOTE_WEB_DIST", tmp / "web"},
                                 {"NO_COLOR", "1"},
                                 {"PYTHONPATH", std::string(QM_FIXTURES_DIR) + "/python"},
                                 {"TMPDIR", tmp.path()}},
                                tmp.path());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();

  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/?token=browsertoken";
  Browser browser(*chromium, tmp / "profile", url);
  const std::optional<std::uint16_t> port = browser.devtools_port(qm_test::kWaitLimit);
  ASSERT_TRUE(port.has_value()) << "chromium did not start";
  const std::optional<std::string> page = page_target(*port, url, qm_test::kWaitLimit);
  ASSERT_TRUE(page.has_value()) << "no page for " << url;
  // The page's own waits below give up after the wait limit; its answers
  // may take that long.
  const std::string page_limit_ms = std::to_string(std::chrono::milliseconds(qm_test::kWaitLimit).count());
  qm_test::WsClient devtools(*port, *page, {}, qm_test::kWaitLimit + 30s);
  ASSERT_EQ(devtools.status(), 101);

  // What the page lists once its run was answered (within the limit). An
  // evaluation that the page's own loading overtakes is tried again.
  const std::string script = R"(new Promise((resolve) => {
    const started = Date.now();
    const check = () => {
      if (document.body?.dataset.done || Date.now() - started > )" +
                             page_limit_ms + R"() {
        resolve([...document.querySelectorAll("#messages li")].map((li) => li.textContent).join("\n"));
      } else {
        setTimeout(check, 20);
      }
    };
    check();
  }))";
  std::string shown;
  for (int attempt = 0; attempt < 20; ++attempt) {
    shown = evaluate(devtools, script);
    if (shown.find("Execution context was destroyed") == std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  // The page ran the script through python3: its line, the new
  // animation's tree, and done with 0.
  EXPECT_EQ(shown.rfind("{\"type\":\"config\",\"fps\":25}\n{\"type\":\"output\",\"text\":\"hello\"}\n"
                        "{\"type\":\"tree\",\"key_frames\":[",
                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find("\"frame_count\":3,\"scenes\":[{\"name\":\"only\""), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), "{\"type\":\"done\",\"exit_code\":0}") << shown;
  EXPECT_TRUE(server.wait_for_output("received Run request path=\"scenes/main.qmpy\" is_debug=false"));
  // The page loads /frame/0 after the tree message: the scene's 300x200
  // first frame arrives as an image.
  const std::string frame = evaluate(devtools, R"(new Promise((resolve) => {
    const started = Date.now();
    const check = () => {
      const shown = document.body?.dataset.frame;
      if (shown || Date.now() - started > )" + page_limit_ms +
                                                   R"() resolve(shown ?? "none"); else setTimeout(check, 20);
    };
    check();
  }))");
  EXPECT_EQ(frame, "300x200");
}

}  // namespace
