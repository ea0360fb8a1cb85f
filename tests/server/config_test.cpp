/*
 * Tests ProjectConfig::load against TOML written into a temporary directory. Valid files map onto
 * config fields, with relative font directories anchored at the file's own directory and unknown
 * keys ignored. Bad values, syntax errors, duplicate keys, file-system errors and encoding errors
 * must each fail with a message that names the key, location or OS error. Every case rewrites the
 * same quillmote.toml through load_text, and expected values are built from a default config with
 * config_with.
 */
#include "server/project/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using server::ProjectConfig;

// Writes in binary with truncation so the file holds exactly these bytes, including any invalid
// ones. The inner scope closes the stream so the text is flushed before load reads the file.
common::Result<ProjectConfig> load_text(const qm_test::TempDir& dir, const std::string& text) {
  const std::string path = dir / "quillmote.toml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  return ProjectConfig::load(path);
}

// Starts from a default-constructed config and applies the setter, so an expected value differs
// from the defaults only in the fields the lambda sets.
template <class F>
ProjectConfig config_with(F set) {
  ProjectConfig c;
  set(c);
  return c;
}

TEST(ProjectConfigLoad, ValidFiles) {
  qm_test::TempDir dir;
  // The prefix expected for relative font directories. "../shared" is expected as base +
  // "/../shared", so the loader does not normalize away "..".
  const std::string base = fs::weakly_canonical(dir.path()).native();
  struct Case {
    std::string text;
    ProjectConfig expected;
  };
  // An empty file and a comment-only file both give the defaults. fps accepts 0 up to 4294967295
  // and a leading "+". An inline table and a [font-aliases] header load alike, and the underscore
  // and hyphen variants of the known keys are ignored as unknown.
  const Case cases[] = {
      {"", {}},
      {"# only a comment\n\n   # another\n", {}},
      {"fps = 0\n", config_with([](auto& c) { c.fps = 0; })},
      {"fps = 4294967295\n", config_with([](auto& c) { c.fps = 4294967295u; })},
      {"fps = +30\n", config_with([](auto& c) { c.fps = 30; })},
      {"prologue = \"\"\n", config_with([](auto& c) { c.prologue = ""; })},
      {"prologue = \"scripts/pre.py\"\nfps = 12\n", config_with([](auto& c) {
         c.fps = 12;
         c.prologue = "scripts/pre.py";
       })},
      // Relative directories are anchored at the file's directory.
      {"font_directories = [\"/opt/fonts\", \"fonts\", \"../shared\"]\n", config_with([&](auto& c) {
         c.font_directories = {"/opt/fonts", base + "/fonts", base + "/../shared"};
       })},
      {"font_directories = []\n", {}},
      {"[font-aliases]\nserif = \"Noto Serif\"\nsans-serif = \"DejaVu Sans\"\n", config_with([](auto& c) {
         c.font_aliases = {{"serif", "Noto Serif"}, {"sans-serif", "DejaVu Sans"}};
       })},
      {"font-aliases = { serif = \"Noto Serif\", sans-serif = \"DejaVu Sans\" }\n", config_with([](auto& c) {
         c.font_aliases = {{"serif", "Noto Serif"}, {"sans-serif", "DejaVu Sans"}};
       })},
      // The other spellings are unknown keys, ignored whatever they hold.
      {"font_aliases = { serif = 3 }\nfont-directories = 7\n", {}},
      {"title = 3\nother = { a = [1, 2] }\n[[things]]\nx = 1\n[[things]]\nx = 2.5\n[deep.table]\nfps = "
       "\"x\"\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = load_text(dir, c.text);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }
}

// Each needle is a substring of the message: the type found, the range or type expected, the key's
// dotted path and, where shown, its line and column.
TEST(ProjectConfigLoad, InvalidFilesNameTheKey) {
  qm_test::TempDir dir;
  struct Case {
    std::string text;
    std::string needle;  // part of the message
  };
  const Case cases[] = {
      {"fps = -1\n",
       "invalid value: -1, expected an integer from 0 to 4294967295 for key `fps` at line 1, column 7"},
      {"fps = 4294967296\n", "for key `fps`"},
      {"fps = 24.0\n",
       "invalid type: floating-point, expected an integer from 0 to 4294967295 for key `fps`"},
      {"fps = \"24\"\n", "invalid type: string, expected an integer"},
      {"fps = true\n", "invalid type: boolean"},
      {"prologue = 3\n", "invalid type: integer, expected a string for key `prologue`"},
      {"font_directories = \"fonts\"\n",
       "invalid type: string, expected an array of strings for key `font_directories`"},
      {"font_directories = [\"a\", 2]\n",
       "invalid type: integer, expected a string for key `font_directories` at line 1, column 26"},
      {"font-aliases = \"serif\"\n", "expected a table of strings for key `font-aliases`"},
      {"[font-aliases]\nserif = 1\n",
       "invalid type: integer, expected a string for key `font-aliases.serif` at line 2"},
      {"font-aliases = { serif = \"A\", mono = [] }\n", "for key `font-aliases.mono`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = load_text(dir, c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.needle), std::string::npos) << r.error().message;
  }
}

// The first failure found in document order is reported, not the one for the key that sorts first.
// Alias pairs keep the file's order, zz before aa.
TEST(ProjectConfigLoad, FirstFailureInDocumentOrder) {
  qm_test::TempDir dir;
  // "prologue" sorts after "fps"; the file order decides.
  auto r = load_text(dir, "prologue = 1\nfps = \"x\"\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("`prologue`"), std::string::npos) << r.error().message;

  auto aliases = load_text(dir, "[font-aliases]\nzz = 1\naa = 2\n");
  ASSERT_FALSE(aliases.ok());
  EXPECT_NE(aliases.error().message.find("`font-aliases.zz`"), std::string::npos) << aliases.error().message;

  auto order = load_text(dir, "font-aliases = { zz = \"Z\", aa = \"A\" }\n");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(order->font_aliases,
            (std::vector<std::pair<std::string, std::string>>{{"zz", "Z"}, {"aa", "A"}}));
}

// A repeated key, a missing value and a repeated table header all fail with a location in the
// message.
TEST(ProjectConfigLoad, SyntaxErrorsAndDuplicateKeysLocateTheFault) {
  qm_test::TempDir dir;
  for (const std::string& text : {std::string("fps = 24\nfps = 25\n"), std::string("fps = \n"),
                                  std::string("[font-aliases]\nserif = \"a\"\n[font-aliases]\n")}) {
    SCOPED_TRACE(text);
    auto r = load_text(dir, text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
}

// Invalid UTF-8 and OS failures surface as fixed texts, with the OS error number appended for a
// missing path and for a directory in place of the file.
TEST(ProjectConfigLoad, FileSystemAndEncodingFailures) {
  qm_test::TempDir dir;
  auto bad_utf8 = load_text(dir, "prologue = \"caf\xe9\"\n");
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().message, "stream did not contain valid UTF-8");

  auto missing = ProjectConfig::load(dir / "nothing/quillmote.toml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  fs::create_directory(dir / "p");
  fs::create_directory(dir / "p/quillmote.toml");
  auto directory = ProjectConfig::load(dir / "p/quillmote.toml");
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message, "Is a directory (os error 21)");
}

// Loading the same file once through "proj/quillmote.toml" and once as "quillmote.toml" from
// inside proj must give one absolute font directory, because anchoring uses the file's canonical
// directory, not the working directory.
TEST(ProjectConfigLoad, RelativeFontDirectoryIsTheSameOnStartAndReload) {
  qm_test::TempDir dir;
  fs::create_directory(dir / "proj");
  { std::ofstream(dir / "proj/quillmote.toml") << "font_directories = [\"fonts\"]\n"; }
  const fs::path launch = fs::current_path();

  // Start: the project named from the launch directory.
  fs::current_path(dir.path());
  auto at_start = ProjectConfig::load("proj/quillmote.toml");
  // Reload: the project directory is the working directory.
  fs::current_path(dir / "proj");
  auto on_reload = ProjectConfig::load("quillmote.toml");
  // The working directory is restored before any assertion, so a failing ASSERT cannot leave later
  // tests in the temporary directory.
  fs::current_path(launch);

  ASSERT_TRUE(at_start.ok() && on_reload.ok());
  EXPECT_EQ(at_start->font_directories, on_reload->font_directories);
  EXPECT_EQ(at_start->font_directories.at(0), fs::weakly_canonical(dir / "proj").native() + "/fonts");
}

}  // namespace
