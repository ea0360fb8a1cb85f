// The project file routes (/file, /new-file, /new-dir) and the tree listing
// (/ls) against the real `quillmote open` process: every path form a client
// can send, each with its status and text, and what is left on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::HttpResponse;
using qm_test::ServerProcess;
using qm_test::TempDir;

// Token the server is started with and every request sends as the token query parameter; a /file
// request without it is answered 401, as the end of QueryRefusalsComeFromTheFramework checks.
const std::string kToken = "files-token";
// Content type every /file read answer carries, errors included; ReadPathForms checks it on each
// case and ConfigurationSaves on the 422.
const std::string kText = "text/plain; charset=utf-8";

// Every byte but the unreserved ones as a percent-escape, so the server sees
// exactly these bytes once it has decoded the query.
std::string query_escape(const std::string& raw) {
  // Each escaped byte becomes '%' followed by its high then low nibble from this table, e.g. '/'
  // (0x2F) gives "%2F" and a NUL byte gives "%00", so embedded NULs and separators reach the
  // server intact.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes at or above 0x80 non-negative, so the shifts pick the
  // right digits and std::isalnum gets a value it accepts.
  for (unsigned char c : raw) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A project "proj" beside a file and a directory outside it, with links
// that lead out and one that leads nowhere; one server for the suite.
class ProjectFiles : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; the tree and server it builds are shared by every
  // ProjectFiles test, so files written by one test (empty.txt, made, top.txt) are still there for
  // later ones.
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    // canonical resolves any links in the temporary path, so absolute paths built from root_ (as
    // in the write refusals) name the real location.
    root_ = fs::canonical(tmp_->path());
    proj_ = root_ / "proj";
    fs::create_directories(proj_ / "scenes");
    fs::create_directory(root_ / "outside");
    std::ofstream(proj_ / "quillmote.toml") << "fps = 30\n";
    std::ofstream(proj_ / "scenes" / "a.qmpy") << "print('a')\n";
    // The file holds a byte that is not valid UTF-8, which is why reading it answers 500 in
    // kReads.
    std::ofstream(proj_ / "latin1.txt") << "caf\xe9\n";
    std::ofstream(root_ / "secret.txt") << "secret";
    // secret-link and out lead outside the project, dangling leads to a file that never exists;
    // kReads and the creation tables check how each is treated.
    fs::create_symlink(root_ / "secret.txt", proj_ / "secret-link");
    fs::create_symlink(root_ / "outside", proj_ / "out");
    fs::create_symlink(root_ / "missing.txt", proj_ / "dangling");
    // The server is pointed at this directory through QUILLMOTE_WEB_DIST; it holds only a minimal
    // index.html.
    fs::create_directories(root_ / "web");
    std::ofstream(root_ / "web" / "index.html") << "<html></html>";

    // Port 0 leaves the choice to the system, and every request afterwards asks server_->port();
    // the process runs in root_, so "proj" is resolved relative to it.
    server_ = new ServerProcess({"open", "proj", "-p", "0", "--token", kToken},
                                {{"QUILLMOTE_WEB_DIST", (root_ / "web").string()}, {"NO_COLOR", "1"}},
                                root_.string());
    // On failure the message carries the server's output and error text.
    ASSERT_TRUE(server_->wait_until_listening()) << server_->out() << server_->err();
  }
  // The server is deleted before the temporary directory it serves from.
  static void TearDownTestSuite() {
    delete server_;
    delete tmp_;
  }

  // GET /file with the path escaped byte by byte, so the server decodes exactly raw_path.
  static HttpResponse read(const std::string& raw_path) {
    return qm_test::http_get(server_->port(), "/file?token=" + kToken + "&path=" + query_escape(raw_path));
  }
  static HttpResponse write(const std::string& raw_path, const std::string& body) {
    return qm_test::http_request(server_->port(), "PUT",
                                 "/file?token=" + kToken + "&path=" + query_escape(raw_path), {}, body);
  }
  // POST with a JSON body of exactly the two keys dir and name, both encoded by json_string.
  static HttpResponse create(const std::string& route, const std::string& dir, const std::string& name) {
    return qm_test::http_request(server_->port(), "POST", route + "?token=" + kToken,
                                 {"Content-Type: application/json"},
                                 "{\"dir\":" + json_string(dir) + ",\"name\":" + json_string(name) + "}");
  }

  static TempDir* tmp_;
  static fs::path root_;
  static fs::path proj_;
  static ServerProcess* server_;
};

TempDir* ProjectFiles::tmp_ = nullptr;
fs::path ProjectFiles::root_;
fs::path ProjectFiles::proj_;
ServerProcess* ProjectFiles::server_ = nullptr;

// One path case: the expected status and the exact body text.
struct Expect {
  std::string path;
  int status;
  std::string body;
};

// "..", in every spelling and with either separator, is outside even where
// it would lead back in; so is any path with a leading separator. A link
// is followed like any other path component: it is the project's own.
const Expect kReads[] = {
    {"scenes/a.qmpy", 200, "print('a')\n"},
    {"./scenes/./a.qmpy", 200, "print('a')\n"},
    {"scenes\\a.qmpy", 200, "print('a')\n"},
    {".\\scenes\\a.qmpy", 200, "print('a')\n"},
    {"scenes//a.qmpy", 200, "print('a')\n"},
    {"..", 400, "invalid path"},
    {"../secret.txt", 400, "invalid path"},
    {"..\\secret.txt", 400, "invalid path"},
    {"scenes/../quillmote.toml", 400, "invalid path"},
    {"scenes\\..\\quillmote.toml", 400, "invalid path"},
    {"scenes/..\\..\\secret.txt", 400, "invalid path"},
    {"scenes/..", 400, "invalid path"},
    {"/etc/hostname", 400, "invalid path"},
    {"\\etc\\hostname", 400, "invalid path"},
    {"//server/share/x", 400, "invalid path"},
    {std::string("quillmote.toml\0.png", 19), 400, "invalid path"},
    {std::string("a\0b", 3), 400, "invalid path"},
    {"", 404, "file not found"},
    {"missing.txt", 404, "file not found"},
    {"nodir/missing.txt", 404, "file not found"},
    {"...", 404, "file not found"},
    {"C:\\Windows\\win.ini", 404, "file not found"},  // "C:" is a plain name here
    {".", 500, "could not read file"},
    {"scenes", 500, "could not read file"},
    {"latin1.txt", 500, "could not read file"},
    {"dangling", 404, "file not found"},
    {"secret-link", 200, "secret"},
    {"out/../secret.txt", 400, "invalid path"},
};

// Status, body and content type are checked for each case; failures name the escaped path, since
// some paths hold NUL bytes.
TEST_F(ProjectFiles, ReadPathForms) {
  for (const Expect& c : kReads) {
    HttpResponse r = read(c.path);
    EXPECT_EQ(r.status, c.status) << "path " << query_escape(c.path);
    EXPECT_EQ(r.body, c.body) << "path " << query_escape(c.path);
    EXPECT_EQ(r.header("content-type"), kText) << "path " << query_escape(c.path);
  }
}

// No path parameter and a repeated one are both refused before the handler runs, with the
// framework's own message; rfind(prefix, 0) == 0 is a starts-with test.
TEST_F(ProjectFiles, QueryRefusalsComeFromTheFramework) {
  const std::string base = "/file?token=" + kToken;
  for (const std::string& target : {base, base + "&path=a&path=b"}) {
    for (const std::string method : {"GET", "PUT"}) {
      HttpResponse r = qm_test::http_request(server_->port(), method, target, {}, "x");
      EXPECT_EQ(r.status, 400) << method << " " << target;
      EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << r.body;
    }
  }
  EXPECT_EQ(qm_test::http_get(server_->port(), "/file?path=scenes/a.qmpy").status, 401);
}

TEST_F(ProjectFiles, WriteReadsBackAndRefusesOutsidePaths) {
  // The body ends in non-ASCII but valid UTF-8 bytes, and is compared byte for byte both on disk
  // and through a read.
  ASSERT_EQ(write("scenes/new.qmpy", "print('new')\n\xc3\xa9").status, 204);
  EXPECT_EQ(qm_test::read_file(proj_ / "scenes" / "new.qmpy"), "print('new')\n\xc3\xa9");
  EXPECT_EQ(read("scenes/new.qmpy").body, "print('new')\n\xc3\xa9");
  // The whole content is replaced; backslashes separate too.
  ASSERT_EQ(write("scenes\\new.qmpy", "short").status, 204);
  EXPECT_EQ(read("./scenes/new.qmpy").body, "short");
  // An empty body still creates an empty regular file.
  ASSERT_EQ(write("empty.txt", "").status, 204);
  EXPECT_TRUE(fs::is_regular_file(proj_ / "empty.txt"));

  // Forms that leave the project answer 400; the rest reach the file system and answer 500 with
  // the system's own error text.
  const Expect cases[] = {
      {"../written.txt", 400, "invalid path"},
      {"..\\written.txt", 400, "invalid path"},
      {"scenes/../../written.txt", 400, "invalid path"},
      {(root_ / "written.txt").string(), 400, "invalid path"},
      {"\\written.txt", 400, "invalid path"},
      {std::string("written.txt\0.x", 14), 400, "invalid path"},
      {"", 500, "No such file or directory (os error 2)"},
      {".", 500, "Is a directory (os error 21)"},
      {"scenes", 500, "Is a directory (os error 21)"},
      {"nodir/written.txt", 500, "No such file or directory (os error 2)"},
      {"scenes/a.qmpy/x", 500, "Not a directory (os error 20)"},
  };
  for (const Expect& c : cases) {
    HttpResponse r = write(c.path, "written");
    EXPECT_EQ(r.status, c.status) << "path " << query_escape(c.path);
    EXPECT_EQ(r.body, c.body) << "path " << query_escape(c.path);
  }
  // After every refusal nothing exists outside the project, no directory was created for nodir,
  // and the "scenes/a.qmpy/x" case left a.qmpy unchanged.
  EXPECT_FALSE(fs::exists(root_ / "written.txt"));
  EXPECT_FALSE(fs::exists(proj_ / "nodir"));
  EXPECT_EQ(qm_test::read_file(proj_ / "scenes" / "a.qmpy"), "print('a')\n");

  // A name as long as the system takes: new, then replaced; the hidden
  // file a save goes through is never longer than the name.
  const std::string longest(255, 'n');
  // The first write creates the file and the second replaces it, so both the new-file and the
  // replace path are run at the length limit.
  ASSERT_EQ(write(longest, "first").status, 204);
  ASSERT_EQ(write(longest, "second").status, 204);
  EXPECT_EQ(qm_test::read_file(proj_ / longest), "second");
  for (const std::string& name : qm_test::files_in(proj_)) {
    EXPECT_FALSE(qm_test::is_hidden_replacement(name, "")) << name;
  }

  // A link in the project is written through, like any path of the project.
  ASSERT_EQ(write("out/through.txt", "via link").status, 204);
  // The write went through the out link into root_/outside, as the table's "C:" style rule says
  // links are the project's own.
  EXPECT_EQ(qm_test::read_file(root_ / "outside" / "through.txt"), "via link");
}

// The body must be valid UTF-8 and at most 2 MiB (2 * 1024 * 1024 = 2097152 bytes); one byte over
// answers 413.
TEST_F(ProjectFiles, WriteBodyRefusals) {
  HttpResponse r = write("body.txt", "caf\xe9");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Request body didn't contain valid UTF-8", 0), 0u) << r.body;
  r = write("body.txt", std::string(2 * 1024 * 1024 + 1, 'a'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body.rfind("Failed to buffer the request body", 0), 0u) << r.body;
  // Neither refused body created the file.
  EXPECT_FALSE(fs::exists(proj_ / "body.txt"));
  // Exactly the limit is fine.
  ASSERT_EQ(write("body.txt", std::string(2 * 1024 * 1024, 'a')).status, 204);
  EXPECT_EQ(fs::file_size(proj_ / "body.txt"), 2u * 1024 * 1024);
}

// The next message of an editor's live connection that is not a file
// change.
std::optional<std::string> next_message(qm_test::WsClient& editor) {
  // Skips file_changed messages, which writes elsewhere in the suite may cause, and returns the
  // first other message, or nothing when read_text returns none.
  for (;;) {
    std::optional<std::string> m = editor.read_text();
    if (!m || m->rfind(R"({"type":"file_changed")", 0) != 0) return m;
  }
}

// e.g. 30 gives {"type":"config","fps":30}, compared as the exact text the server sends.
std::optional<std::string> config_message(int fps) {
  return R"({"type":"config","fps":)" + std::to_string(fps) + "}";
}

TEST_F(ProjectFiles, ConfigurationSaves) {
  qm_test::WsClient editor(server_->port(), "/ws?token=" + kToken);
  // 101 is the switch to the live connection; its first message is the configuration from setup,
  // fps 30.
  ASSERT_EQ(editor.status(), 101);
  ASSERT_EQ(next_message(editor), config_message(30));

  // A valid configuration is saved, put in force and sent to the editor;
  // one that does not parse is saved, and the reload's error answers 422.
  ASSERT_EQ(write("quillmote.toml", "fps = 12\n").status, 204);
  EXPECT_EQ(next_message(editor), config_message(12));
  // "fps = [" does not parse, so the file is written but the reload fails.
  HttpResponse bad = write("quillmote.toml", "fps = [\n");
  EXPECT_EQ(bad.status, 422);
  EXPECT_FALSE(bad.body.empty());
  EXPECT_EQ(bad.header("content-type"), kText);
  EXPECT_EQ(qm_test::read_file(proj_ / "quillmote.toml"), "fps = [\n");
  {
    // The configuration in force is still the last good one.
    qm_test::WsClient late(server_->port(), "/ws?token=" + kToken);
    EXPECT_EQ(next_message(late), config_message(12));
  }
  // A quillmote.toml elsewhere reloads the project's own (still broken).
  fs::create_directories(proj_ / "nested");
  // The nested write succeeds on disk, but the reload reads the project's own file, still "fps =
  // [", so the answer is 422; the name match is exact, so the upper-case name answers 204 and
  // reloads nothing.
  EXPECT_EQ(write("nested/quillmote.toml", "fps = 50\n").status, 422);
  EXPECT_EQ(write("nested/QUILLMOTE.toml", "fps = 50\n").status, 204);  // not the name
  // Restoring fps 30 also leaves the shared configuration as setup made it for later tests.
  ASSERT_EQ(write("quillmote.toml", "fps = 30\n").status, 204);
  // Nothing was sent for the failed reloads nor for the other name.
  EXPECT_EQ(next_message(editor), config_message(30));
  // With the project file valid again, the nested name still triggers a reload, which now succeeds
  // and sends fps 30 once more.
  EXPECT_EQ(write("nested/quillmote.toml", "fps = 50\n").status, 204);
  EXPECT_EQ(next_message(editor), config_message(30));
}

TEST_F(ProjectFiles, NewFileAndNewDirPathForms) {
  struct Case {
    std::string dir, name;
    int status;
    std::string body;
  };
  // Each case is tried on both routes; the 409 rows need entries made in setup, and
  // "scenes/../scenes" is refused even though it stays inside.
  const Case refused[] = {
      {"", "", 400, "invalid path"},
      {"", ".", 400, "invalid path"},
      {"", "..", 400, "invalid path"},
      {"", "a/b", 400, "invalid path"},
      {"", "a\\b", 400, "invalid path"},
      {"", "/abs", 400, "invalid path"},
      {"", std::string("a\0b", 3), 400, "invalid path"},
      {"..", "x", 400, "invalid path"},
      {"scenes/..", "x", 400, "invalid path"},
      {"scenes\\..", "x", 400, "invalid path"},
      {"scenes/../scenes", "x", 400, "invalid path"},  // even when it stays inside
      {"..\\outside", "x", 400, "invalid path"},
      {root_.string(), "x", 400, "invalid path"},
      {"\\tmp", "x", 400, "invalid path"},
      {std::string("sc\0enes", 7), "x", 400, "invalid path"},
      {"", "scenes", 409, "already exists"},
      {".", "quillmote.toml", 409, "already exists"},
      {"scenes", "a.qmpy", 409, "already exists"},
      {".\\scenes", "a.qmpy", 409, "already exists"},
      {"", "secret-link", 409, "already exists"},
      {"", "dangling", 409, "already exists"},  // never created through the link
      {"nodir", "x", 500, "No such file or directory (os error 2)"},
      {"scenes/a.qmpy", "x", 500, "Not a directory (os error 20)"},
  };
  for (const std::string route : {"/new-file", "/new-dir"}) {
    for (const Case& c : refused) {
      HttpResponse r = create(route, c.dir, c.name);
      EXPECT_EQ(r.status, c.status) << route << " " << json_string(c.dir) << " " << json_string(c.name);
      EXPECT_EQ(r.body, c.body) << route << " " << json_string(c.dir) << " " << json_string(c.name);
    }
  }
  // missing.txt is the dangling link's target; neither route created it through the link, nor any
  // x inside or outside the project.
  EXPECT_FALSE(fs::exists(root_ / "missing.txt"));
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(proj_ / "x"));
}

TEST_F(ProjectFiles, NewItemsAreCreatedOnce) {
  // A new file is empty; creating it again is refused with 409 rather than emptying it.
  ASSERT_EQ(create("/new-file", "", "top.txt").status, 204);
  EXPECT_TRUE(fs::is_regular_file(proj_ / "top.txt"));
  EXPECT_EQ(fs::file_size(proj_ / "top.txt"), 0u);
  HttpResponse again = create("/new-file", "", "top.txt");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, "already exists");

  ASSERT_EQ(create("/new-dir", ".", "made").status, 204);
  EXPECT_TRUE(fs::is_directory(proj_ / "made"));
  EXPECT_EQ(create("/new-dir", "", "made").status, 409);
  ASSERT_EQ(create("/new-dir", "made", "inner").status, 204);
  // A backslash in dir separates like a slash, so the file lands in made/inner.
  ASSERT_EQ(create("/new-file", "made\\inner", "leaf.qmpy").status, 204);
  EXPECT_TRUE(fs::is_regular_file(proj_ / "made" / "inner" / "leaf.qmpy"));
  EXPECT_EQ(create("/new-file", "made", "inner").status, 409);
  // Only one level is created.
  EXPECT_EQ(create("/new-dir", "a/b", "c").status, 500);
  EXPECT_FALSE(fs::exists(proj_ / "a"));
}

TEST_F(ProjectFiles, NewItemBodyRefusals) {
  struct Case {
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string prefix;
  };
  // Checked in order: a missing or other content type answers 415, broken JSON 400, a missing or
  // non-string name 422; only the message prefix is compared.
  const Case cases[] = {
      {{}, R"({"dir":"","name":"x"})", 415, "Expected request with `Content-Type: application/json`"},
      {{"Content-Type: text/plain"}, R"({"dir":"","name":"x"})", 415, "Expected request"},
      {{"Content-Type: application/json"},
       R"({"dir":"","name":)",
       400,
       "Failed to parse the request body as JSON"},
      {{"Content-Type: application/json"},
       R"({"dir":""})",
       422,
       "Failed to deserialize the JSON body into the target type"},
      {{"Content-Type: application/json"},
       R"({"dir":"","name":7})",
       422,
       "Failed to deserialize the JSON body into the target type"},
  };
  for (const std::string route : {"/new-file", "/new-dir"}) {
    for (const Case& c : cases) {
      HttpResponse r =
          qm_test::http_request(server_->port(), "POST", route + "?token=" + kToken, c.headers, c.body);
      EXPECT_EQ(r.status, c.status) << route << " " << c.body;
      EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << r.body;
    }
  }
  // No refused request created x.
  EXPECT_FALSE(fs::exists(proj_ / "x"));
  // Keys besides the two are ignored.
  HttpResponse extra = qm_test::http_request(server_->port(), "POST", "/new-file?token=" + kToken,
                                             {"Content-Type: application/json; charset=utf-8"},
                                             R"({"kind":"file","name":"extra.txt","dir":"scenes"})");
  EXPECT_EQ(extra.status, 204);
  EXPECT_TRUE(fs::exists(proj_ / "scenes" / "extra.txt"));
}

// A project of its own, so the listing is exactly what the test made.
TEST(ProjectTree, OrderDepthDotNamesLinksAndNames) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path proj = root / "proj";
  fs::create_directories(proj / ".git" / "objects");
  std::ofstream(proj / "quillmote.toml") << "fps = 24\n";
  std::ofstream(proj / ".hidden") << "";
  fs::create_directory(proj / "b");
  fs::create_directory(proj / "A");
  std::ofstream(proj / "a") << "";
  std::ofstream(proj / "B") << "";
  std::ofstream(proj / "A" / ".env") << "";
  std::ofstream(proj / "A" / "ab") << "";
  std::ofstream(proj / "A" / "a") << "";
  // Seven nested levels with deep.txt inside l6; the listing shows l1 through l6 and stops there,
  // so l7 and deep.txt never appear.
  fs::create_directories(proj / "l1" / "l2" / "l3" / "l4" / "l5" / "l6" / "l7");
  std::ofstream(proj / "l1" / "l2" / "l3" / "l4" / "l5" / "l6" / "deep.txt") << "";
  // A link to a directory is listed as a plain entry with is_dir false, and its target is not
  // listed again.
  fs::create_directory_symlink(proj / "l1", proj / "link");
  // A name that is not valid UTF-8: in the listing each of its two bad bytes becomes the
  // replacement character.
  std::ofstream(proj / "caf\xe9\xff.txt") << "";
  fs::create_directories(root / "web");
  std::ofstream(root / "web" / "index.html") << "";

  ServerProcess server({"open", "proj", "-p", "0", "--token", kToken},
                       {{"QUILLMOTE_WEB_DIST", (root / "web").string()}, {"NO_COLOR", "1"}}, root.string());
  ASSERT_TRUE(server.wait_until_listening()) << server.err();
  HttpResponse r = qm_test::http_get(server.port(), "/ls?token=" + kToken);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  auto file = [](const std::string& name) { return R"({"name":")" + name + R"(","is_dir":false})"; };
  auto dir = [](const std::string& name, const std::string& children) {
    return R"({"name":")" + name + R"(","is_dir":true,"children":[)" + children + "]}";
  };
  // Directories come before files, each group sorted by byte value (so "A" before "b" and "B"
  // before "a"); names starting with a dot, like .git, .hidden and A/.env, are left out, and an
  // empty directory has an empty children array.
  const std::string expected =
      "[" + dir("A", file("a") + "," + file("ab")) + "," + dir("b", "") + "," +
      dir("l1", dir("l2", dir("l3", dir("l4", dir("l5", dir("l6", ""))))))  // the sixth level: no deeper
      + "," + file("B") + "," + file("a") + "," + file("caf\xef\xbf\xbd\xef\xbf\xbd.txt") + "," +
      file("link") + "," + file("quillmote.toml") + "]";
  EXPECT_EQ(r.body, expected);

  // An empty project directory lists as an empty array.
  for (const auto& entry : fs::directory_iterator(proj)) fs::remove_all(entry.path());
  EXPECT_EQ(qm_test::http_get(server.port(), "/ls?token=" + kToken).body, "[]");
}

}  // namespace
