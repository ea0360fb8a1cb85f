// The preview routes of the real server (`quillmote open proj -p 0`) on the
// animation that a live run leaves: nothing to preview before the first
// run, then frames, ranges, trees and bounds of that run, and those of the
// next run once the editor has saved a changed script and run it again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.hpp"
#include "support/base64_decode.hpp"
#include "support/http_client.hpp"
#include "support/installed_copy.hpp"
#include "support/png_decode.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::HttpResponse;

const std::string kToken = "preview-token";

// Scene "intro": 40 x 20 in `color`, a blue box over its left half, 10
// frames; scene "outro": 8 x 4 green, 5 frames.
std::string two_scenes(const std::string& color) {
  return "with Scene(name=\"intro\", frames=10, width=40, height=20, color=\"" + color +
         "\"):\n"
         "    rect(x=0, y=0, width=20, height=20, color=\"#0000ff\")\n"
         "with Scene(name=\"outro\", frames=5, width=8, height=4, color=\"#00ff00\"):\n"
         "    pass\n";
}

std::vector<std::uint8_t> rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {r, g, b, 255};
}

class PreviewOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    fs::create_directories(root_ / "proj" / "scenes");
    std::ofstream(root_ / "proj" / "quillmote.toml") << "fps = 30\n";
    fs::copy(fs::path(QM_FIXTURES_DIR) / "web", root_ / "web", fs::copy_options::recursive);
    fs::create_directory(root_ / "tmp");
    server_.emplace(std::vector<std::string>{"open", "proj", "-p", "0", "--token", kToken},
                    qm_test::EnvChanges{{"QUILLMOTE_WEB_DIST", (root_ / "web").string()},
                                        {"NO_COLOR", "1"},
                                        {"PYTHONPATH", std::string(QM_FIXTURES_DIR) + "/python"},
                                        {"TMPDIR", (root_ / "tmp").string()}},
                    root_.string());
    ASSERT_TRUE(server_->wait_until_listening()) << server_->err();
  }

  HttpResponse get(const std::string& target) {
    const char* sep = target.find('?') == std::string::npos ? "?" : "&";
    return qm_test::http_get(server_->port(), target + sep + "token=" + kToken);
  }
  HttpResponse request(const std::string& method, const std::string& target, const std::string& body = "") {
    return qm_test::http_request(server_->port(), method, target + "&token=" + kToken, {}, body);
  }

  // Runs the script through the live connection, up to its done message.
  std::string run(const std::string& path) {
    qm_test::WsClient ws(server_->port(), "/ws?token=" + kToken);
    EXPECT_EQ(ws.status(), 101);
    ws.send_text(R"({"type":"run","path":")" + path + R"("})");
    for (;;) {
      std::optional<std::string> m = ws.read_text();
      if (!m) return "the connection ended before done";
      if (m->rfind(R"({"type":"done")", 0) == 0) return *m;
    }
  }

  // The pixel at (x, y) of the PNG answer of GET `target`.
  std::vector<std::uint8_t> frame_pixel(const std::string& target, std::uint32_t x, std::uint32_t y) {
    HttpResponse r = get(target);
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    EXPECT_EQ(r.header("content-type"), "image/png");
    auto png = qm_test::decode_png(r.body.data(), r.body.size());
    if (!png) return {};
    return png->pixel(x, y);
  }

  qm_test::TempDir tmp_;
  fs::path root_;
  std::optional<qm_test::ServerProcess> server_;
};

TEST_F(PreviewOpen, PreviewsShowTheAnimationOfTheLastRun) {
  // Before any run there is nothing to preview.
  for (const std::string target :
       {"/frame/0", "/frames?from=0&to=1", "/tree/0", "/trees?from=0&to=0", "/node-bounds?frame=0"}) {
    HttpResponse r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "no animation") << target;
  }

  ASSERT_EQ(request("PUT", "/file?path=scenes/a.py", two_scenes("#ff0000")).status, 204);
  ASSERT_EQ(run("scenes/a.py"), R"({"type":"done","exit_code":0})");

  EXPECT_EQ(frame_pixel("/frame/3", 30, 10), rgba(255, 0, 0));
  EXPECT_EQ(frame_pixel("/frame/3", 10, 10), rgba(0, 0, 255));
  EXPECT_EQ(frame_pixel("/frame/12", 0, 0), rgba(0, 255, 0));  // the outro's frame 2

  HttpResponse range = get("/frames?from=8&to=11&scale=0.5");
  ASSERT_EQ(range.status, 200);
  auto doc = common::json::parse(range.body);
  ASSERT_TRUE(doc.ok());
  std::vector<std::uint64_t> numbers;
  std::vector<std::uint32_t> widths;
  for (const auto& item : doc->root().elements()) {
    numbers.push_back(item.find("n")->uint);
    auto bytes = qm_test::base64_decode(item.find("png")->str());
    ASSERT_TRUE(bytes);
    auto png = qm_test::decode_png(bytes->data(), bytes->size());
    ASSERT_TRUE(png);
    widths.push_back(png->width);
  }
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{8, 9, 10, 11}));
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{20, 20, 4, 4}));

  HttpResponse tree = get("/tree/12");
  ASSERT_EQ(tree.status, 200);
  EXPECT_EQ(tree.body, get("/tree/2?scene=1").body);
  EXPECT_EQ(get("/trees?from=12&to=12").body, "[{\"n\":12,\"scene\":" + tree.body + "}]");
  EXPECT_EQ(get("/node-bounds?frame=0").body, R"({"1":{"x":0.0,"y":0.0,"width":20.0,"height":20.0}})");

  // A cancel stops /trees until the next /frames.
  EXPECT_EQ(request("POST", "/cancel-frames?x=1").status, 204);
  EXPECT_EQ(get("/trees?from=0&to=1").body, "cancelled");
  EXPECT_EQ(get("/frames?from=0&to=0").status, 200);
  EXPECT_EQ(get("/trees?from=0&to=1").status, 200);

  // The editor saves a changed script and runs it: the previews follow.
  ASSERT_EQ(request("PUT", "/file?path=scenes/a.py", two_scenes("#ffff00")).status, 204);
  ASSERT_EQ(run("scenes/a.py"), R"({"type":"done","exit_code":0})");
  EXPECT_EQ(frame_pixel("/frame/3", 30, 10), rgba(255, 255, 0));
}

}  // namespace

// A module that cannot be loaded fails only the previews that need it:
// beside a broken SVG module a frame that shows a drawing answers as any
// frame that cannot be rendered does (500 "render failed", every time),
// while the server goes on serving, frames without a drawing included.
TEST(PreviewOpenModules, AFrameThatNeedsAMissingModuleFailsAndTheServerGoesOn) {
  qm_test::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "proj" / "scenes");
  fs::create_directory(root / "tmp");
  std::ofstream(root / "proj" / "quillmote.toml") << "fps = 30\n";
  std::ofstream(root / "proj" / "dot.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><circle cx="4" cy="4" r="3" fill="red"/></svg>)";
  fs::copy(fs::path(QM_FIXTURES_DIR) / "web", root / "web", fs::copy_options::recursive);
  // The executable runs from a directory of its own, beside a broken SVG
  // module, which it takes before the one the build made.
  qm_test::install_copy(root / "bin", {"quillmote-svg.so"});
  std::ofstream(root / "bin" / "quillmote-svg.so") << "not a shared library";
  qm_test::ServerProcess server(std::vector<std::string>{"open", "proj", "-p", "0", "--token", kToken},
                                qm_test::EnvChanges{{"QUILLMOTE_WEB_DIST", (root / "web").string()},
                                                    {"NO_COLOR", "1"},
                                                    {"PYTHONPATH", std::string(QM_FIXTURES_DIR) + "/python"},
                                                    {"TMPDIR", (root / "tmp").string()}},
                                root.string(), (root / "bin" / "quillmote").string());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();
  auto get = [&](const std::string& target) {
    const char* sep = target.find('?') == std::string::npos ? "?" : "&";
    return qm_test::http_get(server.port(), target + sep + "token=" + kToken);
  };
  const std::string script =
      "with Scene(name=\"drawing\", frames=2, width=16, height=16, color=\"#ffffff\"):\n"
      "    image(\"dot.svg\", width=16, height=16)\n"
      "with Scene(name=\"plain\", frames=2, width=8, height=4, color=\"#00ff00\"):\n"
      "    pass\n";
  ASSERT_EQ(qm_test::http_request(server.port(), "PUT", "/file?path=scenes/a.py&token=" + kToken, {}, script)
                .status,
            204);
  {
    qm_test::WsClient ws(server.port(), "/ws?token=" + kToken);
    ASSERT_EQ(ws.status(), 101);
    ws.send_text(R"({"type":"run","path":"scenes/a.py"})");
    std::optional<std::string> m;
    while ((m = ws.read_text()) && m->rfind(R"({"type":"done")", 0) != 0) {
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, R"({"type":"done","exit_code":0})");
  }
  struct Case {
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"/frame/0", 500},
      {"/frame/2", 200},
      {"/frame/1", 500},
      {"/ls", 200},
      {"/frames?from=0&to=1", 500},
      {"/frames?from=2&to=3", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResponse r = get(c.target);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.target.rfind("/frame/", 0) == 0) {
      if (c.status == 500) {
        EXPECT_EQ(r.body, "render failed");
      } else {
        EXPECT_EQ(r.header("content-type"), "image/png");
      }
    }
  }
  // The log says why; the server is still there to answer.
  EXPECT_TRUE(
      server.wait_for_output("cannot load the SVG module: " + (root / "bin" / "quillmote-svg.so").string()))
      << server.out();
  EXPECT_EQ(get("/frame/3").status, 200);
}
