// Writing packages: entry order and content, one image entry per file, the
// manifest, the archive as an independent reader sees it, every failure's
// text, and a failed re-export that leaves the previous package as it was.

#include "package/write_package.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "archive/zip_reader.hpp"
#include "package/package_config.hpp"
#include "package_fixtures.hpp"
#include "support/run_process.hpp"

namespace {

using namespace package_test;
using package::write_package;

// Collects the distinct entry names the image map points to, since several keys can share one
// entry.
std::set<std::string> values_of(const std::map<std::string, std::string>& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(v);
  return out;
}

// Opens a written package with the project's zip reader and reports a failed open as a test
// failure.
archive::ZipReader open_zip(const std::string& path) {
  auto zip = archive::ZipReader::open_file(path);
  EXPECT_TRUE(zip.ok()) << zip.error().message;
  return std::move(zip).value();
}

TEST(WritePackage, EntriesManifestAndOneEntryPerFile) {
  PackageDirs dirs;
  const auto red = test_support::solid_png(2, 2, {255, 0, 0, 255});
  const auto blue = test_support::solid_png(2, 2, {0, 0, 255, 255});
  dirs.put("proj/img/a.png", red);
  dirs.put("proj/img/b.png", blue);
  // "logo" is not a picture, yet it is packaged byte for byte, so the writer copies image files
  // without decoding them; having no extension, its entry name gets none.
  dirs.put("proj/logo", "not a picture");
  dirs.put("proj/anim/c.PNG", red);
  // Scene 0 names a.png three ways, b.png in an animated path (with a hold);
  // scene 1 shares a.png and has two files of its own.
  const std::string s0 = animation_json(
      {scene_json(10, {0, 9}, {quoted("img/a.png"), quoted("./img/a.png")}),
       scene_json(2, {},
                  {R"({"values":[{"frame":0,"value":"img//a.png","tr":"S"},{"frame":1,"op":"hold"},)"
                   R"({"frame":2,"value":"img/b.png","tr":"S"}]})"})});
  // The raw string is JSON for img\a.png, a backslash spelling that must map to the same entry as
  // img/a.png.
  const std::string s1 = scene_json(5, {0, 2}, {R"("img\\a.png")", quoted("logo"), quoted("anim/c.PNG")});
  const std::string p0 = dirs.put("proj/json/scene_0.json", s0);
  const std::string p1 = dirs.put("proj/json/scene_1.json", s1);

  // Relative image paths in scene files resolve against the working directory, so proj must be
  // current while writing.
  ScopedCwd cwd(dirs / "proj");
  const std::string out = dirs / "out.qmpkg";
  auto written = write_package({p0, p1}, 24, out);
  ASSERT_TRUE(written.ok()) << written.error().message;

  auto zip = open_zip(out);
  const auto names = zip.entry_names();
  // Two scene entries, four distinct image files (a.png, b.png, logo, c.PNG) and the manifest make
  // seven.
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "scenes/s0.json");
  EXPECT_EQ(names[1], "scenes/s1.json");
  EXPECT_EQ(names[6], "qmpackage.json");
  // Scene 0's two files have the numbers 0 and 1, scene 1's new ones 2 and 3.
  EXPECT_EQ(std::set<std::string>(names.begin() + 2, names.begin() + 4),
            (std::set<std::string>{"images/0.png", "images/1.png"}));
  // Among the files first named by one scene file the numbering is open.
  const std::set<std::string> scene1_images(names.begin() + 4, names.begin() + 6);
  // Which of logo and c.PNG gets number 2 is not fixed, but each entry keeps its source's
  // extension as spelled, including ".PNG" and none.
  EXPECT_TRUE(scene1_images == (std::set<std::string>{"images/2", "images/3.PNG"}) ||
              scene1_images == (std::set<std::string>{"images/3", "images/2.PNG"}));

  // Scene entries hold the scene files' bytes exactly.
  EXPECT_EQ(text_of(*zip.read("scenes/s0.json", 1 << 20)), s0);  // as read, not reformatted
  EXPECT_EQ(text_of(*zip.read("scenes/s1.json", 1 << 20)), s1);
  auto config = package::parse_package_config(text_of(*zip.read("qmpackage.json", 1 << 20)));
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->scenes, (std::vector<std::string>{"scenes/s0.json", "scenes/s1.json"}));
  EXPECT_EQ(config->fps, 24u);
  const auto& map = config->image_map;
  // Seven keys: four spellings of a.png, plus img/b.png, logo and anim/c.PNG, with every spelling
  // of a.png mapped to a single entry.
  ASSERT_EQ(map.size(), 7u);
  for (const char* key : {"./img/a.png", "img//a.png", "img\\a.png"})
    EXPECT_EQ(map.at(key), map.at("img/a.png"));
  std::set<std::string> expected_values = scene1_images;
  expected_values.insert({"images/0.png", "images/1.png"});
  EXPECT_EQ(values_of(map), expected_values);
  EXPECT_EQ(scene1_images, (std::set<std::string>{map.at("logo"), map.at("anim/c.PNG")}));
  EXPECT_TRUE(map.at("anim/c.PNG").ends_with(".PNG"));
  EXPECT_EQ(text_of(*zip.read(map.at("img/a.png"), 1 << 20)), text_of(red));
  EXPECT_EQ(text_of(*zip.read(map.at("img/b.png"), 1 << 20)), text_of(blue));
  EXPECT_EQ(text_of(*zip.read(map.at("logo"), 100)), "not a picture");

  // Nothing but the package was written beside it.
  EXPECT_EQ(qm_test::files_in(dirs.root()), (std::set<std::string>{"proj", "tmp", "out.qmpkg"}));
}

// Runs Python's zipfile over the package to confirm every entry's checksum and to print each
// entry's compression method, creating system, external attributes, flag bits and timestamp;
// without python3 the test is skipped.
TEST(WritePackage, AnIndependentReaderAcceptsTheArchive) {
  const std::string python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no " << python;
  PackageDirs dirs;
  dirs.put("img/a.png", test_support::solid_png(40, 40, {1, 2, 3, 255}));
  const std::string scene = dirs.put("s.json", scene_json(3, {1}, {quoted("img/a.png")}));
  ScopedCwd cwd(dirs.root());
  // The clock readings before and after the write bound each entry's timestamp.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(write_package({scene}, 30, "pkg.qmpkg").ok());
  const auto after = std::chrono::system_clock::now();

  const char* script = R"(
import sys, zipfile, calendar
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None:
        sys.exit("bad entry")
    for i in z.infolist():
        print(i.filename, i.compress_type, i.create_system, hex(i.external_attr), i.flag_bits,
              calendar.timegm(i.date_time + (0, 0, 0)))
)";
  const auto r = qm_test::run_program(python, {"-c", script, dirs / "pkg.qmpkg"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every entry must show the same compression method, creating system, external attributes and
  // flag bits, followed by its name and timestamp.
  const std::regex line(R"((\S+) 8 3 0x81a40000 0 (\d+))");
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  const auto t0 = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  const auto t1 = std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count();
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    names.push_back(m[1]);
    // The UTC start time in 2-second steps, the same for every entry.
    const long long t = std::stoll(m[2]);
    // The stamp may be rounded down to an even second before the write started, so two seconds of
    // slack are allowed below t0.
    EXPECT_GE(t, t0 - 2) << l;
    EXPECT_LE(t, t1) << l;
  }
  // Entries come in a fixed order: scene entries, then images, then the manifest last.
  EXPECT_EQ(names, (std::vector<std::string>{"scenes/s0.json", "images/0.png", "qmpackage.json"}));
}

TEST(WritePackage, EmptyListsAndFrameRateZero) {
  PackageDirs dirs;
  const std::string plain = dirs.put("plain.json", scene_json(1, {}));
  ScopedCwd cwd(dirs.root());
  // An empty scene list still gives an archive, holding only the manifest with empty lists.
  ASSERT_TRUE(write_package({}, 0, "empty.qmpkg").ok());
  auto zip = open_zip(dirs / "empty.qmpkg");
  EXPECT_EQ(zip.entry_names(), std::vector<std::string>{"qmpackage.json"});
  EXPECT_EQ(text_of(*zip.read("qmpackage.json", 100)), R"({"scenes":[],"fps":0,"image_map":{}})");

  // A scene without image nodes gives its scene entry and an empty image_map.
  ASSERT_TRUE(write_package({plain}, 0, "plain.qmpkg").ok());
  auto plain_zip = open_zip(dirs / "plain.qmpkg");
  EXPECT_EQ(plain_zip.entry_names(), (std::vector<std::string>{"scenes/s0.json", "qmpackage.json"}));
  EXPECT_EQ(text_of(*plain_zip.read("qmpackage.json", 100)),
            R"({"scenes":["scenes/s0.json"],"fps":0,"image_map":{}})");
}

// Each failure has its text, and none touches the package a previous export
// left under the name, nor leaves a partial file beside it.
TEST(WritePackage, FailuresKeepThePreviousPackage) {
  PackageDirs dirs;
  // Writing img/dir/x creates the directories img and img/dir, which the cases below name as a
  // scene file and as an image.
  dirs.put("img/dir/x", "");
  const std::string good = dirs.put("good.json", scene_json(1, {}));
  // A lone 0xE9 byte is not valid UTF-8, so reading the scene text fails before any parsing.
  const std::string latin1 = dirs.put("latin1.json", "{\"scene\":\"\xe9\"}");
  // A scene object without "frames" fails parsing with a serde-style message.
  const std::string broken = dirs.put("broken.json", R"({"scene":{}})");
  const std::string missing_img = dirs.put("missing_img.json", scene_json(1, {}, {quoted("missing.png")}));
  const std::string dir_img = dirs.put("dir_img.json", scene_json(1, {}, {quoted("img/dir")}));
  // Image paths appear in messages joined to "./", so the empty path becomes "./", which is a
  // directory.
  const std::string empty_img = dirs.put("empty_img.json", scene_json(1, {}, {quoted("")}));
  ScopedCwd cwd(dirs.root());
  const std::string out = dirs / "exports/pkg.qmpkg";
  // Known contents under the output name show whether a failed export touched it.
  dirs.put("exports/pkg.qmpkg", "previous package");

  struct Case {
    std::vector<std::filesystem::path> scenes;
    std::string message;
  } cases[] = {
      {{good, dirs / "nope.json"}, "No such file or directory (os error 2)"},
      {{dirs / "img"}, "Is a directory (os error 21)"},
      {{latin1}, "stream did not contain valid UTF-8"},
      {{broken}, "missing field `frames` at line 1 column 11"},
      {{good, missing_img}, "reading image ./missing.png: No such file or directory (os error 2)"},
      {{dir_img}, "reading image ./img/dir: Is a directory (os error 21)"},
      {{empty_img}, "reading image ./: Is a directory (os error 21)"},
  };
  // For each case the message must match, the previous package keep its bytes, and the exports
  // directory hold no other file, such as a partial one.
  for (const Case& c : cases) {
    auto r = write_package(c.scenes, 24, out);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(qm_test::read_file(out), "previous package") << c.message;
    EXPECT_EQ(qm_test::files_in(dirs / "exports"), std::set<std::string>{"pkg.qmpkg"}) << c.message;
  }

  // A missing parent directory is not created; the error names the full destination path.
  auto no_dir = write_package({good}, 24, dirs / "nowhere/pkg.qmpkg");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().message,
            "creating " + (dirs / "nowhere/pkg.qmpkg") + ": No such file or directory (os error 2)");
  // A destination that is itself a directory fails at creation, before anything is written.
  auto onto_dir = write_package({good}, 24, dirs / "img");
  ASSERT_FALSE(onto_dir.ok());
  EXPECT_EQ(onto_dir.error().message, "creating " + (dirs / "img") + ": Is a directory (os error 21)");

  // A re-export that succeeds replaces it whole.
  ASSERT_TRUE(write_package({good}, 24, out).ok());
  // The successful re-export leaves only the new archive's entries and again no other file beside
  // it.
  EXPECT_EQ(open_zip(out).entry_names(), (std::vector<std::string>{"scenes/s0.json", "qmpackage.json"}));
  EXPECT_EQ(qm_test::files_in(dirs / "exports"), std::set<std::string>{"pkg.qmpkg"});
}

}  // namespace
