// Static file resolution under the web directory, content types, the
// server-sent event framing, the generated token and the banner bytes.

#include "server/project_server/static_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/http/event_stream.hpp"
#include "server/project/banner.hpp"
#include "server/project_server/token.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes unchanged; the temporary stream flushes and closes at the end of
// the statement.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A request target maps to a path relative to the web directory, or to nullopt when refused.
// Percent escapes are decoded before the checks, so an encoded "..", slash, backslash or NUL is
// refused like a literal one. Targets that do not start with "/" are refused too.
TEST(StaticResolve, RequestPathsBecomePathsBelowTheWebDirectory) {
  struct Case {
    std::string request;
    std::optional<std::string> rel;
  };
  const std::vector<Case> cases = {
      {"/", ""},
      {"/a/b.js", "a/b.js"},
      {"//a//./b.js", "a/b.js"},
      {"/sub/", "sub/"},
      {"/a%20b.css", "a b.css"},
      {"/%2e%2e", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/..%2fb", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a%5cb", std::nullopt},
      {"/a%00", std::nullopt},
      {"a.js", std::nullopt},
      {"http://host/a.js", std::nullopt},
      {"/...", "..."},  // only ".." itself is refused
  };
  // nullopt equals only nullopt, so each refused case must return no path at all.
  for (const Case& c : cases) EXPECT_EQ(server::static_relative_path(c.request), c.rel) << c.request;
}

// The file an open descriptor refers to, as (device, inode).
std::pair<dev_t, ino_t> identity(int fd) {
  // Device and inode identify the file itself, so two paths reaching it through links compare
  // equal.
  struct stat st {};
  ::fstat(fd, &st);
  return {st.st_dev, st.st_ino};
}
std::pair<dev_t, ino_t> identity(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {st.st_dev, st.st_ino};
}

// secret.txt sits beside the web directory, and symlinks point both out of it and within it. A
// FIFO gives a non-regular file to request.
TEST(StaticResolve, ServesRegularFilesInsideTheWebDirectoryAndNothingElse) {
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
  fs::create_symlink(base / "secret.txt", root / "absolute_link");
  fs::create_symlink("app.js", root / "in_link.js");
  fs::create_symlink("sub", root / "sub_link");
  fs::create_directory(root / "fifo_dir");
  // Opening a FIFO for reading can block until a writer appears, so this case also checks that the
  // open does not hang.
  ASSERT_EQ(::mkfifo((root / "fifo_dir" / "pipe").c_str(), 0600), 0);

  struct Case {
    std::string request;
    // The content type is left empty for refused cases.
    std::string file;  // relative to root; empty: refused
    std::string type = {};
  };
  const std::vector<Case> cases = {
      {"/", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/app.js", "app.js", "text/javascript"},
      {"/sub", "sub/index.html", "text/html"},
      {"/sub/", "sub/index.html", "text/html"},
      {"//sub//index.html", "sub/index.html", "text/html"},
      {"/./app.js", "app.js", "text/javascript"},
      {"/a%20b.css", "a b.css", "text/css"},
      {"/in_link.js", "app.js", "text/javascript"},  // a link that stays inside is followed
      {"/sub_link/", "sub/index.html", "text/html"},
      {"/empty", ""},  // a directory without index.html
      {"/missing.js", ""},
      {"/app.js/", ""},
      {"/fifo_dir/pipe", ""},  // not a regular file (and opening it must not block)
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
      {"/absolute_link", ""},
      {"/out_dir/secret.txt", ""},
      {"/%2fetc/passwd", ""},
  };
  // Every case runs under both modes: the kernel-enforced beneath lookup and the canonical-path
  // check.
  for (bool beneath : {true, false}) {
    auto files = server::StaticFiles::open(root);
    ASSERT_TRUE(files.ok());
    files->beneath = beneath;
    for (const Case& c : cases) {
      auto got = server::open_static_file(*files, c.request);
      if (c.file.empty()) {
        EXPECT_FALSE(got) << c.request << (beneath ? " (beneath)" : " (canonical)");
        continue;
      }
      ASSERT_TRUE(got) << c.request << (beneath ? " (beneath)" : " (canonical)");
      // The descriptor is compared by identity rather than contents, so a link must be resolved to
      // the very file expected.
      EXPECT_EQ(identity(got->fd.get()), identity(root / c.file)) << c.request;
      EXPECT_EQ(got->size, fs::file_size(root / c.file)) << c.request;
      EXPECT_EQ(got->content_type, c.type) << c.request;
    }
    // Out of the web directory and back in: the kernel refuses the detour,
    // the canonical check sees only where it ends.
    EXPECT_EQ(server::open_static_file(*files, "/out_dir/web/app.js").has_value(), !beneath);
  }
}

// Extensions match in any case. A name with nothing before its dot, such as ".html", gets the
// octet-stream fallback, as do names with no or unknown extensions.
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

// "\n", "\r\n" and a lone "\r" each end a line, and an empty payload still yields one empty data
// line.
TEST(EventStream, EachLineIsADataLineAndABlankLineEndsTheEvent) {
  EXPECT_EQ(server::http::format_event(R"({"type":"ffmpeg"})"), "data: {\"type\":\"ffmpeg\"}\n\n");
  EXPECT_EQ(server::http::format_event("a\nb"), "data: a\ndata: b\n\n");
  EXPECT_EQ(server::http::format_event("a\r\nb\rc"), "data: a\ndata: b\ndata: c\n\n");
  EXPECT_EQ(server::http::format_event(""), "data: \n\n");
}

// 200 tokens from 62 letters and digits must all differ.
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

// The port and token are placed into fixed text wrapped in ANSI escape sequences, compared byte
// for byte.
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
