// `quillmote open` as a process: the start-up output, the start-up failures,
// the token check on a route of the table and the static web files, against
// the real server on 127.0.0.1 with a port the system picks (-p 0).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::http_get;
using qm_test::http_request;
using qm_test::ServerProcess;
using qm_test::TempDir;

const std::string kToken = "Ab3+Zz9/x";
const std::string kTokenQuery = "Ab3%2BZz9%2Fx";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string banner(std::uint16_t port, const std::string& token) {
  return "\n"
         "  \x1b[1m\x1b[95mQuill\x1b[0m\n"
         "  \x1b[1m\x1b[94m   Mote\x1b[0m\n"
         "\n"
         "  \x1b[1m       http://localhost:" +
         std::to_string(port) + "/\x1b[0m\x1b[90m?token=" + token +
         "\x1b[0m\n"
         "\n";
}

// A project "proj" and a copy of the editor stand-in "web" in a temporary
// directory, with a secret beside the web directory for the traversal cases.
class OpenProject : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    fs::create_directory(root_ / "proj");
    std::ofstream(root_ / "proj" / "quillmote.toml") << "fps = 30\n";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "web", root_ / "web", fs::copy_options::recursive);
    std::ofstream(root_ / "secret.txt") << "secret";
  }

  qm_test::EnvChanges env() const {
    return {{"QUILLMOTE_WEB_DIST", (root_ / "web").string()}, {"NO_COLOR", "1"}};
  }

  std::vector<std::string> args(const std::vector<std::string>& extra = {"--token", kToken}) const {
    std::vector<std::string> a = {"open", "proj", "-p", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  TempDir tmp_;
  fs::path root_;
};

TEST_F(OpenProject, StartUpOutputIsTheLogLinesAroundTheBanner) {
  ServerProcess server(args(), env(), root_.string());
  ASSERT_TRUE(server.wait_until_listening()) << server.out() << server.err();
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  ASSERT_NE(port, 3000);  // -p 0: the port the system picked is the one shown

  const std::string& out = server.out();
  const auto lines = lines_of(out);
  ASSERT_GE(lines.size(), 9u) << out;
  EXPECT_TRUE(ends_with(lines[0], " INFO server: serving project directory=\"proj\"")) << lines[0];
  EXPECT_TRUE(ends_with(lines[1], " INFO server::service: serving project directory=\"proj\"")) << lines[1];
  std::string middle;
  for (std::size_t i = 2; i < 8; ++i) middle += lines[i] + "\n";
  EXPECT_EQ(middle, banner(port, kToken));
  EXPECT_TRUE(ends_with(lines[8],
                        " INFO server::service: listening at http://localhost:" + std::to_string(port) + "/"))
      << lines[8];
  EXPECT_EQ(server.err(), "");

  // The server answers at that port.
  EXPECT_EQ(http_get(port, "/").status, 200);

  // The token appears in the banner alone; no log line names a request.
  http_get(port, "/assets/editor.js?token=" + kTokenQuery);
  http_request(port, "POST", "/cancel-frames?token=" + kTokenQuery);
  server.collect(std::chrono::milliseconds(200));
  std::size_t count = 0;
  for (std::size_t at = server.out().find(kToken); at != std::string::npos;
       at = server.out().find(kToken, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(server.out().find("editor.js"), std::string::npos);
  EXPECT_EQ(server.out().find("cancel-frames"), std::string::npos);
  EXPECT_EQ(server.out().find(kTokenQuery), std::string::npos);
}

TEST_F(OpenProject, WithoutATokenEachStartDrawsANewOneThatTheServerAccepts) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    ServerProcess server(args({}), env(), root_.string());
    ASSERT_TRUE(server.wait_until_listening()) << server.err();
    const std::string token = server.banner_token();
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9]{32}"))) << token;
    EXPECT_EQ(http_request(server.port(), "POST", "/cancel-frames?token=" + token).status, 204);
    EXPECT_EQ(http_request(server.port(), "POST", "/cancel-frames?token=" + kTokenQuery).status, 401);
    tokens.push_back(token);
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(OpenProject, TheServerTakesTheHardDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256) GTEST_SKIP() << "no room above 256";
  // The server inherits a low soft limit.
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerProcess server(args(), env(), root_.string());
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(server.wait_until_listening()) << server.err();

  std::string soft;
  std::string hard;
  std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) == 0) std::istringstream(line.substr(14)) >> soft >> hard;
  }
  ASSERT_FALSE(hard.empty());
  EXPECT_EQ(soft, hard);
}

TEST_F(OpenProject, AcceptingResumesOnceDescriptorsFreeUp) {
  qm_test::EnvChanges debug_env = env();
  debug_env["QUILLMOTE_LOG"] = "info,server::service=debug";  // for the listener's retries
  ServerProcess server(args(), debug_env, root_.string());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();
  const rlimit few{200, 200};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  const fs::path fd_dir = "/proc/" + std::to_string(server.pid()) + "/fd";
  // Sockets only: the server's other descriptors come and go on their own
  // (the project watcher holds a directory open while it scans), so a count
  // of all of them may stand still while a connection is taken.
  auto server_sockets = [&] {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec).string().rfind("socket:", 0) == 0) ++n;
    }
    return n;
  };

  // Silent connections, each one taken (a socket more in the server)
  // before the next, until the server says it has no descriptor for one.
  const std::string full = "cannot accept a connection now";
  auto said_full = [&] { return server.out().find(full) != std::string::npos; };
  std::vector<std::unique_ptr<qm_test::HttpConnection>> silent;
  while (!said_full() && silent.size() < 400) {
    const auto before = server_sockets();
    silent.push_back(std::make_unique<qm_test::HttpConnection>(server.port()));
    ASSERT_TRUE(qm_test::eventually([&] {
      server.collect(std::chrono::milliseconds(10));  // what the server has printed meanwhile
      return server_sockets() > before || said_full();
    })) << "the server neither took connection "
        << silent.size() << " nor said it could not";
  }
  ASSERT_TRUE(said_full()) << server.out();
  // More requests than the listener takes in one go wait behind it; the
  // spell goes on through several retries, and says so once.
  std::vector<std::unique_ptr<qm_test::HttpConnection>> waiting;
  for (int i = 0; i < 70; ++i) {
    waiting.push_back(std::make_unique<qm_test::HttpConnection>(server.port()));
    waiting.back()->send(qm_test::request_text("GET", "/", {"Connection: close"}));
  }
  auto count = [&](const std::string& what) {
    const std::string& out = server.out();
    std::size_t n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  const std::string again = "accepting connections again";
  // The listener tries again and again while the connections are held.
  ASSERT_TRUE(qm_test::eventually([&] {
    server.collect(std::chrono::milliseconds(10));
    return count("accepting waits for a descriptor") >= 3;
  })) << server.out();
  EXPECT_EQ(count(full), 1u) << server.out();
  EXPECT_EQ(count(again), 0u) << server.out();
  silent.clear();

  // All answered, with no new connection to wake the listener.
  int answered = 0;
  for (auto& c : waiting) {
    auto r = c->read_response();
    if (r && r->status == 200) ++answered;
  }
  EXPECT_EQ(answered, 70);
  // The server frees the silent connections' descriptors as it reads their
  // ends; a retry in between may take one connection and find none for the
  // next, a spell of its own. Every spell is said once as it begins and
  // once as it ends.
  EXPECT_TRUE(qm_test::eventually([&] {
    server.collect(std::chrono::milliseconds(10));
    return count(again) == count(full);
  })) << server.out();
}

TEST_F(OpenProject, StartUpFailuresEndWithOneLineAndStatusOne) {
  fs::create_directory(root_ / "bare");
  fs::create_directories(root_ / "dirconf" / "quillmote.toml");
  fs::create_directory(root_ / "broken");
  std::ofstream(root_ / "broken" / "quillmote.toml") << "fps = \"fast\"\n";

  // A port that another socket already listens on.
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string busy_port = std::to_string(ntohs(addr.sin_port));

  const std::string missing_web = (root_ / "nowhere").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    qm_test::EnvChanges env;
    std::string err;  // the whole of standard error, or its beginning when `prefix`
    bool prefix = false;
  };
  const auto web = env();
  const std::vector<Case> cases = {
      {"no quillmote.toml",
       {"open", "bare", "-p", "0"},
       web,
       "error: bare does not contain quillmote.toml \xe2\x80\x94 run `quillmote init bare` first\n"},
      {"no directory",
       {"open", "./gone/../gone", "-p", "0"},
       web,
       "error: ./gone/../gone does not contain quillmote.toml \xe2\x80\x94 run `quillmote init "
       "./gone/../gone` "
       "first\n"},
      {"configuration is a directory",
       {"open", "dirconf", "-p", "0"},
       web,
       "error: failed to load quillmote.toml: Is a directory (os error 21)\n"},
      {"bad configuration",
       {"open", "broken", "-p", "0"},
       web,
       "error: failed to load quillmote.toml: invalid type: string, expected an integer",
       true},
      {"missing web directory",
       {"open", "proj", "-p", "0", "--token", "t"},
       {{"QUILLMOTE_WEB_DIST", missing_web}, {"NO_COLOR", "1"}},
       "error: could not resolve web/dist (" + missing_web + "): No such file or directory (os error 2)\n"},
      {"port in use",
       {"open", "proj", "-p", busy_port, "--token", "t"},
       web,
       "error: failed to listen on 127.0.0.1:" + busy_port + ": Address already in use (os error 98)\n"},
      {"empty token", {"open", "proj", "-p", "0", "--token", ""}, web, "error: --token must not be empty\n"},
  };
  for (const Case& c : cases) {
    ServerProcess server(c.args, c.env, root_.string());
    const std::optional<int> status = server.wait_exit();
    ASSERT_TRUE(status) << c.name << ": still running";
    EXPECT_EQ(*status, 1) << c.name;
    if (c.prefix) {
      EXPECT_EQ(server.err().substr(0, c.err.size()), c.err) << c.name << ": " << server.err();
    } else {
      EXPECT_EQ(server.err(), c.err) << c.name;
    }
    EXPECT_EQ(server.out().find("http://localhost:"), std::string::npos) << c.name << ": banner printed";
  }
  ::close(busy);
}

TEST_F(OpenProject, RelativeWebDirectoryIsFoundInsideTheProject) {
  fs::copy(root_ / "web", root_ / "proj" / "site", fs::copy_options::recursive);
  ServerProcess server(args(), {{"QUILLMOTE_WEB_DIST", "site"}}, root_.string());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();
  EXPECT_EQ(http_get(server.port(), "/").status, 200);
}

TEST_F(OpenProject, TokenCheckGuardsTheRoutesOfTheTable) {
  ServerProcess server(args(), env(), root_.string());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();
  const std::uint16_t port = server.port();
  const std::string duplicate = "Failed to deserialize query string: duplicate field `token`";
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST", "/cancel-frames", 401, ""},
      {"POST", "/cancel-frames?token=", 401, ""},
      {"POST", "/cancel-frames?token=wrong", 401, ""},
      {"POST", "/cancel-frames?token=" + kToken, 401, ""},  // "+" reads as a space
      {"POST", "/cancel-frames?token=" + kTokenQuery + "&token=" + kTokenQuery, 400, duplicate},
      {"POST", "/cancel-frames?token=" + kTokenQuery, 204, ""},
      {"POST", "/cancel-frames?from=0&token=Ab3%2bZz9/x&to=3", 204, ""},
      {"POST", "/cancel-frames?%74%6F%6B%65%6E=" + kTokenQuery, 204, ""},
      // A wrong method on a path of the table: 405 before the token check.
      {"GET", "/cancel-frames", 405, ""},
      {"PUT", "/cancel-frames?token=" + kTokenQuery, 405, ""},
      // Paths that are not in the table go to the static files, unguarded.
      {"POST", "/cancel-frames/", 405, ""},
      {"GET", "/cancel-frames/?token=wrong", 404, ""},
      // A route with a query of its own: the token check reads only `token`.
      {"GET", "/frames", 401, ""},
      {"GET", "/frames?token=&from=0&to=3", 401, ""},
      {"GET", "/frames?token=" + kTokenQuery + "&token=" + kTokenQuery, 400, duplicate},
      {"GET", "/frames?token=" + kTokenQuery + "&from=0&to=3", 404, "no animation"},
      {"POST", "/frames?token=" + kTokenQuery, 405, ""},
  };
  for (const Case& c : cases) {
    auto r = http_request(port, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    if (c.status == 401) {
      EXPECT_FALSE(r.header("content-type")) << c.target;
    }
    if (c.status == 400) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  EXPECT_EQ(http_request(port, "GET", "/cancel-frames").header("allow"), "POST");
}

TEST_F(OpenProject, StaticFilesWithTheirTypesAndNothingOutsideTheWebDirectory) {
  // A large file goes out in pieces; links lead in and out.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::ofstream(root_ / "web" / "big.bin", std::ios::binary) << big;
  fs::create_directory(root_ / "web" / "sub");
  std::ofstream(root_ / "web" / "sub" / "index.html") << "<sub>";
  fs::create_symlink("../secret.txt", root_ / "web" / "out_link");
  fs::create_symlink("..", root_ / "web" / "out_dir");
  fs::create_symlink("index.html", root_ / "web" / "in_link.html");

  ServerProcess server(args(), env(), root_.string());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();
  const std::uint16_t port = server.port();
  const std::string index = qm_test::read_file(root_ / "web" / "index.html");

  struct Case {
    std::string target;
    int status;
    std::string type;
    std::string body;
  };
  const std::vector<Case> served = {
      {"/", 200, "text/html", index},
      {"/?token=anything", 200, "text/html", index},
      {"/index.html", 200, "text/html", index},
      {"/in_link.html", 200, "text/html", index},
      {"/sub", 200, "text/html", "<sub>"},
      {"/sub/", 200, "text/html", "<sub>"},
      {"/assets/editor.js", 200, "text/javascript",
       qm_test::read_file(root_ / "web" / "assets" / "editor.js")},
      {"/assets/editor.css?v=2", 200, "text/css",
       qm_test::read_file(root_ / "web" / "assets" / "editor.css")},
      {"/big.bin", 200, "application/octet-stream", big},
      {"/assets", 404, "", ""},
      {"/missing.html", 404, "", ""},
  };
  for (const Case& c : served) {
    auto r = http_get(port, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (!c.type.empty()) {
      EXPECT_EQ(r.header("content-type"), c.type) << c.target;
    }
    EXPECT_TRUE(r.body == c.body) << c.target << ": " << r.body.size() << " bytes";
  }
  auto head = http_request(port, "HEAD", "/assets/editor.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"),
            std::to_string(fs::file_size(root_ / "web" / "assets" / "editor.css")));
  EXPECT_EQ(head.body, "");
  auto post = http_request(port, "POST", "/index.html");
  EXPECT_EQ(post.status, 405);

  const std::vector<std::string> refused = {
      "/../secret.txt",
      "/assets/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/.%2e/secret.txt",
      "/..%2fsecret.txt",
      "/%2e%2e%2fsecret.txt",
      "/assets%2f..%2f..%2fsecret.txt",
      "/..\\secret.txt",
      "/assets\\..\\..\\secret.txt",
      "/%5c..%5csecret.txt",
      "/..%5csecret.txt",
      "/index.html%00",
      "/index.html%00.js",
      "/out_link",
      "/out_dir/secret.txt",
      "/out_dir/proj/quillmote.toml",
      "//etc/passwd",
      "/%2fetc/passwd",
      "/proc/self/environ",
      "http://127.0.0.1/../secret.txt",
  };
  for (const std::string& target : refused) {
    auto r = http_get(port, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
  // A raw NUL in the request line is not even a request.
  auto nul = qm_test::http_exchange(port, std::string("GET /index.html\0 HTTP/1.1\r\nHost: x\r\n\r\n", 38));
  EXPECT_EQ(nul.status, 400);
}

}  // namespace
