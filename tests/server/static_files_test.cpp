// Static file resolution under the web directory, content types, the
// server-sent event framing, the generated token and the banner bytes.

#include "server/service/static_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "server/project/banner.hpp"
#include "server/service/event_stream.hpp"
#include "server/service/token.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(StaticResolve, ServesRegularFilesUnderTheRootAndNothingElse) {
  qm_test::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  const fs::path root = base / "web";
  write(root / "index.html", "<p>");
  write(root / "app.js", "1");
  write(root / "sub" / "index.html", "<sub>");
  write(root / "empty" / "note.txt", "n");
  write(root / "a b.css", "x");
  write(base / "secret.txt", "secret");
  fs::create_symlink("../secret.txt", root / "out_link");
  fs::create_symlink("..", root / "out_dir");
  fs::create_symlink("app.js", root / "in_link");
  fs::create_directory(root / "fifo_dir");
  ASSERT_EQ(::mkfifo((root / "fifo_dir" / "pipe").c_str(), 0600), 0);

  struct Case {
    std::string request;
    std::string file;  // relative to root; empty: refused
  };
  const std::vector<Case> cases = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/app.js", "app.js"},
      {"/sub", "sub/index.html"},
      {"/sub/", "sub/index.html"},
      {"//sub//index.html", "sub/index.html"},
      {"/./app.js", "app.js"},
      {"/a%20b.css", "a b.css"},
      {"/in_link", "app.js"},  // a link that stays inside is followed
      {"/empty", ""},          // a directory without index.html
      {"/missing.js", ""},
      {"/app.js/", ""},
      {"/fifo_dir/pipe", ""},  // not a regular file
      {"app.js", ""},          // not an origin-form path
      {"/../secret.txt", ""},
      {"/sub/../../secret.txt", ""},
      {"/sub/../app.js", ""},  // any ".." segment, even one that stays inside
      {"/%2e%2e/secret.txt", ""},
      {"/%2E%2E/secret.txt", ""},
      {"/.%2e/secret.txt", ""},
      {"/..%2fsecret.txt", ""},
      {"/sub%2f..%2f..%2fsecret.txt", ""},
      {"/..\\secret.txt", ""},
      {"/%5c..%5csecret.txt", ""},
      {"/sub\\index.html", ""},
      {"/app.js%00", ""},
      {"/app.js%00.html", ""},
      {std::string("/app.js\0", 8), ""},
      {"/out_link", ""},  // links that lead out are refused
      {"/out_dir/secret.txt", ""},
      {"/out_dir/web/app.js", "app.js"},  // out and back in: the file lies inside
      {"/%2fetc/passwd", ""},
  };
  for (const Case& c : cases) {
    auto got = server::resolve_static_path(root, c.request);
    if (c.file.empty()) {
      EXPECT_FALSE(got) << c.request << " -> " << got.value_or("");
    } else {
      EXPECT_EQ(got, std::optional<fs::path>(root / c.file)) << c.request;
    }
  }
}

TEST(StaticResolve, ContentTypeByExtensionInAnyCase) {
  EXPECT_EQ(server::content_type_for("index.html"), "text/html");
  EXPECT_EQ(server::content_type_for("a/b/app.JS"), "text/javascript");
  EXPECT_EQ(server::content_type_for("x.css"), "text/css");
  EXPECT_EQ(server::content_type_for("x.wasm"), "application/wasm");
  EXPECT_EQ(server::content_type_for("x.svg"), "image/svg+xml");
  EXPECT_EQ(server::content_type_for("x.woff2"), "font/woff2");
  EXPECT_EQ(server::content_type_for("LICENSE"), "application/octet-stream");
  EXPECT_EQ(server::content_type_for(".html"), "application/octet-stream");
  EXPECT_EQ(server::content_type_for("x.unknown"), "application/octet-stream");
}

TEST(EventStream, EachLineIsADataLineAndABlankLineEndsTheEvent) {
  EXPECT_EQ(server::http::format_event(R"({"type":"ffmpeg"})"), "data: {\"type\":\"ffmpeg\"}\n\n");
  EXPECT_EQ(server::http::format_event("a\nb"), "data: a\ndata: b\n\n");
  EXPECT_EQ(server::http::format_event("a\r\nb\rc"), "data: a\ndata: b\ndata: c\n\n");
  EXPECT_EQ(server::http::format_event(""), "data: \n\n");
}

TEST(Token, ThirtyTwoLettersAndDigitsDifferentEachTime) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 200; ++i) {
    auto token = server::generate_token();
    ASSERT_TRUE(token.ok());
    ASSERT_EQ(token->size(), 32u);
    for (char c : *token) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << *token;
      chars.insert(c);
    }
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 200u);
  // 6400 draws from 62 characters: every one turns up (the chance that one
  // is missing is below 1e-40).
  EXPECT_EQ(chars.size(), 62u);
}

TEST(Banner, SixLinesByteForByte) {
  EXPECT_EQ(server::banner_text(3000, "tok"),
            "\n"
            "  \x1b[1m\x1b[95mQuill\x1b[0m\n"
            "  \x1b[1m\x1b[94m   Mote\x1b[0m\n"
            "\n"
            "  \x1b[1m       http://localhost:3000/\x1b[0m\x1b[90m?token=tok\x1b[0m\n"
            "\n");
}

}  // namespace
