// The four export routes as the real server serves them: behind the token
// check and answering in their own forms (a JSON result, an event stream).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The server runs from the temp directory so the relative project path "proj" resolves there, with
// port 0 and a fixed token "tok"; each route is first called without the token and then with it,
// so the 401 shows the token check runs before any body validation.
TEST(ExportRoutes, RegisteredBehindTheTokenCheck) {
  qm_test::TempDir tmp;
  const fs::path proj = fs::path(tmp.path()) / "proj";
  fs::create_directory(proj);
  std::ofstream(proj / "quillmote.toml") << "fps = 24\n";
  // Port 0 leaves the choice of port to the operating system, and server.port() reports the one
  // actually bound, which every request below uses.
  qm_test::ServerProcess server(
      {"open", "proj", "-p", "0", "--token", "tok"},
      {{"QUILLMOTE_WEB_DIST", std::string(QM_FIXTURES_DIR) + "/web"}, {"NO_COLOR", "1"}}, tmp.path());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();
  const std::vector<std::string> json = {"Content-Type: application/json"};
  for (const std::string route : {"/export-pdf", "/export-player"}) {
    // A filename of a single space must be rejected: these two routes answer with HTTP 400 and a
    // JSON failure object.
    const std::string body = R"({"seq_path":"s.qmsq","filename":" ","frame_selection":"all_frames","fps":1})";
    EXPECT_EQ(qm_test::http_request(server.port(), "POST", route, json, body).status, 401) << route;
    auto r = qm_test::http_request(server.port(), "POST", route + "?token=tok", json, body);
    EXPECT_EQ(r.status, 400) << route;
    EXPECT_EQ(r.body, R"({"success":false,"error":"Invalid filename"})") << route;
  }
  for (const std::string route : {"/export-video", "/export-seq-video"}) {
    // A filename containing a slash is rejected as well, but these routes report errors inside the
    // event stream: the status stays 200, and the error arrives as one "data:" event ended by a
    // blank line.
    const std::string body = R"({"seq_path":"s.qmsq","filename":"a/b.mp4"})";
    EXPECT_EQ(qm_test::http_request(server.port(), "POST", route, json, body).status, 401) << route;
    auto r = qm_test::http_request(server.port(), "POST", route + "?token=tok", json, body);
    EXPECT_EQ(r.status, 200) << route;
    EXPECT_EQ(r.header("content-type"), "text/event-stream") << route;
    EXPECT_EQ(r.body, "data: {\"message\":\"Invalid filename\",\"type\":\"error\"}\n\n") << route;
  }
}

}  // namespace
