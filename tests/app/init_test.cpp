// `quillmote init`: output bytes, files, reruns and failures.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::read_file;
using qm_test::run_quillmote;
using qm_test::TempDir;

// Banner printed to stdout at the start of every run; the failure tests expect stdout to hold this
// banner and nothing else.
const std::string kStart =
    "\n"
    "  \x1b[1m\x1b[95mQuill\x1b[0m\n"
    "  \x1b[1m\x1b[94m   Mote\x1b[0m\n"
    "\n";

// Closing lines repeat dir exactly as the user typed it, so "proj/" appears as "proj/" both in the
// message and in the suggested open command.
std::string end_blocks(const std::string& dir) {
  return "\n  \x1b[1m\x1b[92minitialized\x1b[0m project in \x1b[1m" + dir + "\x1b[0m\n" +
         "\n  open your project with:\n\n     \x1b[1mquillmote open " + dir + "\x1b[0m\n" + "\n";
}

std::string created(const std::string& path) {
  return "  \x1b[92mcreated\x1b[0m " + path + "\n";
}
// Warnings go to stderr, one per starter entry that already exists;
// SecondRunWarnsAndTouchesNothing expects one for each of the four kFiles.
std::string warning(const std::string& path) {
  return "  \x1b[93m\x1b[1mwarning:\x1b[0m " + path + " already exists, skipping\n";
}
// reason is the operating system's error text, for example "File exists (os error 17)" in the
// tests below.
std::string folder_error(const std::string& path, const std::string& reason) {
  return "  \x1b[91m\x1b[1merror:\x1b[0m failed to create directory " + path + ": " + reason + "\n";
}

// The expected created and warning lines follow this order, which is not alphabetical, so the
// order of this list matters.
const std::vector<std::string> kFiles = {"quillmote.toml", "prologue.py", "scenes/scene1.qmpy",
                                         "sequences/sequence1.qmsq"};

const std::vector<std::pair<std::string, std::string>> kContents = {
    {"quillmote.toml",
     "fps = 24\n\n# Prologue is automatically included into any scene file\nprologue = \"prologue.py\"\n"},
    {"prologue.py",
     "from quillmote import *\n\nset_default_scene(width=300, height=200, color=\"white\", "
     "cue_at_start=True)\n"},
    {"scenes/scene1.qmpy", "with Scene():\n    stext(\"Hello world!\").fade_out()\n"},
    {"sequences/sequence1.qmsq", "{\n  \"scene_files\": [\n    \"scenes/scene1.qmpy\"\n  ]\n}\n"},
};

// Returns every entry under root relative to root, with a trailing "/" on directories, sorted so
// the comparison does not depend on iteration order; for example, a fresh project gives "scenes/"
// and "scenes/scene1.qmpy".
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Expected stdout when all four files are created: the banner, then one created line per kFiles
// entry joined to dir with "/", then the closing blocks.
std::string fresh_output(const std::string& dir) {
  std::string out = kStart;
  for (const auto& f : kFiles) out += created(dir + "/" + f);
  return out + end_blocks(dir);
}

TEST(Init, FreshDirectoryGetsTheSkeletonAndExactOutput) {
  TempDir tmp;
  const auto r = run_quillmote({"init", "proj"}, {}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fresh_output("proj"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tree(tmp / "proj"),
            (std::vector<std::string>{"prologue.py", "quillmote.toml", "scenes/", "scenes/scene1.qmpy",
                                      "sequences/", "sequences/sequence1.qmsq"}));
  for (const auto& [name, content] : kContents) EXPECT_EQ(read_file(tmp / ("proj/" + name)), content) << name;
}

TEST(Init, ExistingEmptyDirectoryAndTrailingSlash) {
  TempDir tmp;
  fs::create_directory(tmp / "proj");
  const auto r = run_quillmote({"init", "proj/"}, {}, tmp.path());
  EXPECT_EQ(r.status, 0);
  // No second separator after one the user typed.
  std::string expected = kStart;
  // fresh_output would join "proj/" and the file name with another "/", giving
  // "proj//quillmote.toml", so the expected text is built here by plain concatenation.
  for (const auto& f : kFiles) expected += created("proj/" + f);
  EXPECT_EQ(r.out, expected + end_blocks("proj/"));
}

TEST(Init, NestedAbsolutePathCreatesParents) {
  TempDir tmp;
  const std::string dir = tmp / "a/b/c";
  // No working directory is passed; the path is absolute, so fresh_output expects the full
  // absolute path in every line.
  const auto r = run_quillmote({"init", dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fresh_output(dir));
  EXPECT_TRUE(fs::is_regular_file(dir + "/sequences/sequence1.qmsq"));
}

TEST(Init, SecondRunWarnsAndTouchesNothing) {
  TempDir tmp;
  ASSERT_EQ(run_quillmote({"init", "proj"}, {}, tmp.path()).status, 0);
  { std::ofstream(tmp / "proj/prologue.py", std::ios::trunc) << "edited\n"; }

  const auto r = run_quillmote({"init", "proj"}, {}, tmp.path());
  EXPECT_EQ(r.status, 0);
  // On a rerun, stdout holds only the banner and the closing blocks, with no created lines.
  EXPECT_EQ(r.out, kStart + end_blocks("proj"));
  std::string warnings;
  for (const auto& f : kFiles) warnings += warning("proj/" + f);
  EXPECT_EQ(r.err, warnings);
  EXPECT_EQ(read_file(tmp / "proj/prologue.py"), "edited\n");
}

TEST(Init, PathThatIsAFileFailsBeforeCreatingAnything) {
  TempDir tmp;
  { std::ofstream(tmp / "file") << "x"; }
  const auto r = run_quillmote({"init", "file"}, {}, tmp.path());
  EXPECT_EQ(r.status, 1);
  // On failure the closing blocks are not printed, and the exit status is 1.
  EXPECT_EQ(r.out, kStart);
  EXPECT_EQ(r.err, folder_error("file", "File exists (os error 17)"));
  // The temp directory still holds only the plain file, so nothing was created.
  EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{"file"});
}

TEST(Init, SubfolderThatIsAFileFailsWithItsPath) {
  TempDir tmp;
  fs::create_directory(tmp / "proj");
  { std::ofstream(tmp / "proj/sequences") << "x"; }
  const auto r = run_quillmote({"init", "proj"}, {}, tmp.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kStart);
  // The error names the failing subfolder as a path joined to the user's argument, not only the
  // argument itself.
  EXPECT_EQ(r.err, folder_error("proj/sequences", "File exists (os error 17)"));
  // `scenes` was made before the failure; no file was written.
  EXPECT_EQ(tree(tmp / "proj"), (std::vector<std::string>{"scenes/", "sequences"}));
}

TEST(Init, EntriesWithAStarterFileNameAreSkipped) {
  TempDir tmp;
  // create_directories makes a directory named quillmote.toml, showing that an existing entry of
  // any type at a starter file's name is skipped with a warning.
  fs::create_directories(tmp / "proj/quillmote.toml");
  // A dangling link is refused as well: nothing is created through it.
  fs::create_directories(tmp / "proj/scenes");
  // The link points at a file that does not exist; the check at the end shows that nothing was
  // written through it.
  fs::create_symlink(tmp / "elsewhere.qmpy", tmp / "proj/scenes/scene1.qmpy");
  const auto r = run_quillmote({"init", "proj"}, {}, tmp.path());
  EXPECT_EQ(r.status, 0);
  // Only the two starter files without existing entries are created, still in kFiles order.
  EXPECT_EQ(r.out, kStart + created("proj/prologue.py") + created("proj/sequences/sequence1.qmsq") +
                       end_blocks("proj"));
  EXPECT_EQ(r.err, warning("proj/quillmote.toml") + warning("proj/scenes/scene1.qmpy"));
  EXPECT_TRUE(fs::is_directory(tmp / "proj/quillmote.toml"));
  EXPECT_FALSE(fs::exists(tmp / "elsewhere.qmpy"));
}

TEST(Init, ColoursStayWithNoColorAndRedirectedOutput) {
  TempDir tmp;
  // Even with NO_COLOR set and stdout captured rather than shown on a terminal, the expected
  // output still contains the escape sequences built by fresh_output.
  const auto r = run_quillmote({"init", "proj"}, {{"NO_COLOR", "1"}}, tmp.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fresh_output("proj"));
}

}  // namespace
