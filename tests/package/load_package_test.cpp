// Loading packages: a written package plays back with its pictures, its
// timeline and its cues; archives of every compression method load; hostile
// archives are refused with their error, or their bad entries skipped, and
// nothing is ever written outside the private extraction directory, which
// goes with the loaded package or with the failure.

#include "package/load_package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/eval.hpp"
#include "package/write_package.hpp"
#include "package_fixtures.hpp"
#include "renderer_raster/render.hpp"
#include "support/render_context.hpp"

namespace {

using namespace package_test;
using package::load_package;
using package::LoadedPackage;
using package::TimelineEntry;
using test_support::bytes_of;
using test_support::make_zip;
using test_support::ZipEntrySpec;
using test_support::ZipMethod;

// The 0RGB colour at the centre of global frame `frame`, rendered at 16 × 16.
std::uint32_t centre_colour(const LoadedPackage& p, std::uint32_t frame) {
  // The timeline maps each global frame to an animation index and a local frame, so `frame` must
  // lie within it.
  const TimelineEntry e = (*p.timeline)[frame];
  // Builds the scene of that local frame with the shared render context, then renders it at 16 ×
  // 16 into 0RGB words.
  auto scene = engine::build_scene(qm_test::render_context(), *(*p.animations)[e.animation], e.local_frame);
  EXPECT_TRUE(scene.ok()) << scene.error().message;
  std::vector<std::uint32_t> pixels(16 * 16);
  EXPECT_TRUE(renderer_raster::render_scene_to_u32(qm_test::render_context(), *scene, 16, 16, pixels).ok());
  // Index 8 × 16 + 8 = 136 is row 8, column 8 of the 16 × 16 image.
  return pixels[8 * 16 + 8];
}

// Lists regular files by their path relative to `dir`, so directories show only through the files
// below them.
std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir).string());
  }
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Masking with 07777 drops the file type bits, leaving the permission bits to compare with 0700.
  return st.st_mode & 07777;
}

// The 0RGB forms of the solid PNG colours used below.
constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;

TEST(LoadPackage, WrittenPackagePlaysBackWithItsPictures) {
  PackageDirs dirs;
  // Three 4 × 4 solid pictures, red, blue and green, written under the project directory.
  dirs.put("proj/img/a.png", test_support::solid_png(4, 4, {255, 0, 0, 255}));
  dirs.put("proj/img/b.png", test_support::solid_png(4, 4, {0, 0, 255, 255}));
  dirs.put("proj/other/c.png", test_support::solid_png(4, 4, {0, 255, 0, 255}));
  // Animation 0: a 10-frame scene showing a.png (cues 0, 9), then a 2-frame
  // scene whose path turns from a.png to b.png. Animation 1: 5 frames of
  // a.png (shared, written another way) under c.png (its own), cues 0 and 2.
  const std::string s0 =
      animation_json({scene_json(10, {0, 9}, {quoted("img/a.png")}),
                      scene_json(2, {},
                                 {R"({"values":[{"frame":0,"value":"./img/a.png","tr":"S"},)"
                                  R"({"frame":1,"value":"img/b.png","tr":"S"},{"frame":2,"op":"hold"}]})"})});
  const std::string s1 = scene_json(5, {0, 2}, {quoted("img//a.png"), quoted("other/c.png")});
  // put returns the written path, collected here as the scene list for the writer.
  std::vector<std::filesystem::path> scenes = {dirs.put("proj/s0.json", s0), dirs.put("proj/s1.json", s1)};
  {
    // The scenes' image paths are relative and resolve against the current directory, so the
    // writer runs inside proj; the scope restores the old directory before proj is removed.
    ScopedCwd cwd(dirs / "proj");
    ASSERT_TRUE(package::write_package(scenes, 24, dirs / "pkg.qmpkg").ok());
  }
  fs::remove_all(dirs / "proj");  // the package carries its own copies

  fs::path extracted;
  {
    // Loading with the project gone shows the package needs nothing outside itself.
    auto loaded = load_package(qm_test::render_context(), dirs / "pkg.qmpkg");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    const LoadedPackage& p = *loaded;
    EXPECT_EQ(p.fps, 24u);
    ASSERT_EQ(p.animations->size(), 2u);
    // 17 frames are 10 + 2 from animation 0 and 5 from animation 1, which therefore begins at
    // global frame 12.
    ASSERT_EQ(p.timeline->size(), 17u);
    EXPECT_EQ((*p.timeline)[0], (TimelineEntry{0, 0}));
    EXPECT_EQ((*p.timeline)[11], (TimelineEntry{0, 11}));
    EXPECT_EQ((*p.timeline)[12], (TimelineEntry{1, 0}));
    EXPECT_EQ((*p.timeline)[16], (TimelineEntry{1, 4}));
    // Animation 1's cues 0 and 2 are shifted by its start, 12, to 12 and 14; the 2-frame scene has
    // no cues.
    EXPECT_EQ(p.cue_frames, (package::CueFrames{0, 9, 12, 14}));

    extracted = p.temp_dir.path();
    // The extraction directory is made directly inside the test's tmp directory.
    EXPECT_EQ(extracted.parent_path(), fs::path(dirs.tmp()));
    // rfind from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(extracted.filename().string().rfind("quillmote-player-", 0), 0u) << extracted;
    EXPECT_EQ(mode_of(extracted), 0700u);
    // a.png, written three ways, is one picture; with b.png and c.png that makes three entries,
    // each numbered and keeping its extension.
    EXPECT_EQ(files_below(extracted),
              (std::set<std::string>{"images/0.png", "images/1.png", "images/2.png"}));

    EXPECT_EQ(centre_colour(p, 0), kRed);
    // Frames 10 and 11 are local frames 0 and 1 of the 2-frame scene, whose path turns to b.png at
    // 1.
    EXPECT_EQ(centre_colour(p, 10), kRed);
    EXPECT_EQ(centre_colour(p, 11), kBlue);
    EXPECT_EQ(centre_colour(p, 12), kGreen);  // c.png is drawn over a.png
  }
  // The package went out of scope above, and its extraction directory with it.
  EXPECT_FALSE(fs::exists(extracted));
  EXPECT_EQ(dirs.all_files(), (std::set<std::string>{"pkg.qmpkg", "tmp"}));
}

TEST(LoadPackage, ArchivesOfEveryCompressionMethod) {
  PackageDirs dirs;
  const auto red = test_support::solid_png(4, 4, {255, 0, 0, 255});
  const auto blue = test_support::solid_png(4, 4, {0, 0, 255, 255});
  // The archive is built by hand, mixing Zstandard, stored and deflated entries, with an fps of 0
  // and an images entry that no key names.
  dirs.put("pkg.qmpkg",
           make_zip({
               {"scenes/s0.json", bytes_of(scene_json(1, {}, {quoted("r.png")})), ZipMethod::Zstd},
               {"scenes/s1.json", bytes_of(scene_json(1, {}, {quoted("b.png")})), ZipMethod::Stored},
               {"images/0.png", red, ZipMethod::Zstd},
               {"images/1.png", blue, ZipMethod::Deflate},
               {"images/extra.txt", bytes_of("named by no key"), ZipMethod::Stored},
               {"qmpackage.json",
                bytes_of(manifest_json(2, 0, R"({"r.png":"images/0.png","b.png":"images/1.png"})")),
                ZipMethod::Zstd},
           }));
  auto loaded = load_package(qm_test::render_context(), dirs / "pkg.qmpkg");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->fps, 0u);
  // Frame 0 is the Zstandard scene showing r.png and frame 1 the stored one showing b.png, each
  // mapped through the manifest.
  EXPECT_EQ(centre_colour(*loaded, 0), kRed);
  EXPECT_EQ(centre_colour(*loaded, 1), kBlue);
  const fs::path dir = loaded->temp_dir.path();
  // extra.txt is extracted with the pictures even though no key names it.
  EXPECT_EQ(files_below(dir), (std::set<std::string>{"images/0.png", "images/1.png", "images/extra.txt"}));
  EXPECT_EQ(qm_test::read_file(dir / "images/extra.txt"), "named by no key");
}

// The manifest in its array form, and a map value naming no entry (a path
// to a file that does not exist: the image shows nothing).
TEST(LoadPackage, ManifestAsArrayAndDanglingMapValues) {
  PackageDirs dirs;
  // The array form's three elements are the scene list, the fps and the image map; gone.png maps
  // to an entry the archive lacks.
  dirs.put("pkg.qmpkg",
           make_zip({
               {"scenes/s0.json", bytes_of(scene_json(3, {2}, {quoted("gone.png")}))},
               {"qmpackage.json", bytes_of(R"([["scenes/s0.json"],7,{"gone.png":"images/9.png"}])")},
           }));
  auto loaded = load_package(qm_test::render_context(), dirs / "pkg.qmpkg");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->fps, 7u);
  EXPECT_EQ(loaded->timeline->size(), 3u);
  // The only cue, 2, is kept as given, and the fps 7 comes from the array's second element.
  EXPECT_EQ(loaded->cue_frames, package::CueFrames{2});
  EXPECT_EQ(centre_colour(*loaded, 0), 0u);  // black background only
}

// An archive with one good picture plus the entries of a case.
std::vector<std::uint8_t> package_with(const std::vector<ZipEntrySpec>& extra, std::size_t scenes = 1) {
  // Extra entries go between the picture and the manifest; `scenes` may name more scene entries
  // than exist, to reach a missing scene.
  std::vector<ZipEntrySpec> entries = {
      {"scenes/s0.json", bytes_of(scene_json(1, {}, {quoted("a.png")}))},
      {"images/0.png", test_support::solid_png(4, 4, {255, 0, 0, 255})},
  };
  entries.insert(entries.end(), extra.begin(), extra.end());
  // The manifest always maps a.png to images/0.png at 24 fps.
  entries.push_back({"qmpackage.json", bytes_of(manifest_json(scenes, 24, R"({"a.png":"images/0.png"})"))});
  return make_zip(entries);
}

// Hostile names are skipped and the rest loads with images/0.png alone. Sizes past a bound, bad
// checksums, encryption and missing entries refuse the whole package with the given message.
// Sub-directories under images are kept, a backslash becoming a separator.
TEST(LoadPackage, HostileEntriesAreSkippedOrRefused) {
  const auto png = test_support::solid_png(4, 4, {0, 0, 255, 255});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> archive;
    const char* error;                  // nullptr: loads
    std::set<std::string> extracted{};  // besides images/0.png, when it loads
  } cases[] = {
      {"dot-dot with slashes", package_with({{"images/../../evil.png", png}}), nullptr},
      {"dot-dot with backslashes", package_with({{"images/..\\..\\evil.png", png}}), nullptr},
      {"dot-dot deep", package_with({{"images/sub/../../../../evil.png", png}}), nullptr},
      {"dot-dot mixed", package_with({{"images/sub\\..\\../../x/evil.png", png}}), nullptr},
      {"outside images", package_with({{"images\\..\\..\\evil.png", png}, {"other/evil.png", png}}), nullptr},
      {"absolute", package_with({{"/tmp/evil.png", png}, {"\\evil.png", png}, {"C:/evil.png", png}}),
       nullptr},
      {"directory entry", package_with({{"images/", {}}}), nullptr},
      {"sub-directories",
       package_with({{"images/sub/deep/x.png", png}, {"images/a\\b.png", png}}),
       nullptr,
       {"images/sub/deep/x.png", "images/a/b.png"}},
      {"NUL in a name", package_with({{std::string("images/x\0/../../evil.png", 24), png}}), nullptr},
      {"huge declared image", package_with({{"images/1.png", png, ZipMethod::Deflate, false, 0x7fffffff}}),
       "entry too large: images/1.png"},
      // Each within the entry bound, together past what a package of a few
      // hundred bytes may extract; refused before a byte is written.
      {"images larger in all than the package may hold",
       package_with({{"images/1.png", png, ZipMethod::Deflate, false, 200 << 20},
                     {"images/2.png", png, ZipMethod::Deflate, false, 200 << 20}}),
       "package images are larger than 268435456 bytes in all"},
      {"bad CRC, deflated", package_with({{"images/1.png", png, ZipMethod::Deflate, true}}),
       "checksum mismatch: images/1.png"},
      {"bad CRC, Zstandard", package_with({{"images/1.png", png, ZipMethod::Zstd, true}}),
       "checksum mismatch: images/1.png"},
      {"bad CRC, stored", package_with({{"images/1.png", png, ZipMethod::Stored, true}}),
       "checksum mismatch: images/1.png"},
      {"encrypted entry", package_with({{"notes.txt", bytes_of("secret"), ZipMethod::Deflate, false, -1, 1}}),
       "cannot open entry notes.txt: No password provided"},
      {"missing manifest", make_zip({{"scenes/s0.json", bytes_of(scene_json(1, {}))}}),
       "entry not found: qmpackage.json"},
      {"huge declared manifest",
       make_zip({{"qmpackage.json", bytes_of(manifest_json(0, 1)), ZipMethod::Deflate, false, 0x7fffffff}}),
       "entry too large: qmpackage.json"},
      {"missing scene", package_with({}, 2), "entry not found: scenes/s1.json"},
      {"huge declared scene",
       make_zip({{"scenes/s0.json", bytes_of(scene_json(1, {})), ZipMethod::Zstd, false, 0x7fffffff},
                 {"qmpackage.json", bytes_of(manifest_json(1, 1))}}),
       "entry too large: scenes/s0.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case, so each case's leftovers are checked on their own.
    PackageDirs dirs;
    dirs.put("pkg.qmpkg", c.archive);
    {
      // The inner scope destroys the loaded package before the check below, so a successful load
      // must also remove its directory.
      auto loaded = load_package(qm_test::render_context(), dirs / "pkg.qmpkg");
      if (c.error) {
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().message, c.error);
      } else {
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        // The expected set is the case's extras plus the good picture, which shows red in every
        // case that loads.
        std::set<std::string> expected = c.extracted;
        expected.insert("images/0.png");
        EXPECT_EQ(files_below(loaded->temp_dir.path()), expected);
        EXPECT_EQ(centre_colour(*loaded, 0), kRed);
      }
    }
    // Nothing outside the extraction directory, which is gone.
    EXPECT_EQ(dirs.all_files(), (std::set<std::string>{"pkg.qmpkg", "tmp"}));
  }
}

TEST(LoadPackage, FailuresOfTheFileTheManifestAndTheScenes) {
  // One directory serves every case, each put replacing the package file; after every failure tmp
  // must be empty, so no extraction directory is left behind.
  PackageDirs dirs;
  const std::string pkg = dirs / "pkg.qmpkg";
  struct Case {
    const char* what;
    std::string file;  // the package file's bytes
    std::string error;
  } cases[] = {
      {"not a zip", "this is no archive", "invalid zip archive: Not a zip archive"},
      {"empty file", "", "invalid zip archive: empty file"},
      {"manifest not UTF-8", text_of(make_zip({{"qmpackage.json", bytes_of("{\"scenes\xff\":[]}")}})),
       "stream did not contain valid UTF-8"},
      {"manifest of two", text_of(make_zip({{"qmpackage.json", bytes_of(R"([[],1])")}})),
       "invalid length 2, expected struct PackageConfig with 3 elements at line 1 column 6"},
      {"scene not UTF-8",
       text_of(make_zip(
           {{"scenes/s0.json", bytes_of("\xff")}, {"qmpackage.json", bytes_of(manifest_json(1, 1))}})),
       "stream did not contain valid UTF-8"},
      {"scene no animation",
       text_of(
           make_zip({{"scenes/s0.json", bytes_of("[]")}, {"qmpackage.json", bytes_of(manifest_json(1, 1))}})),
       "animation must contain at least one scene"},
      {"no scenes", text_of(package_with({}, 0)), "package contains no scenes"},
      {"no frames",
       text_of(
           make_zip({{"scenes/s0.json", bytes_of(animation_json({scene_json(0, {0}), scene_json(0, {})}))},
                     {"scenes/s1.json", bytes_of(scene_json(0, {3}))},
                     {"qmpackage.json", bytes_of(manifest_json(2, 1))}})),
       "package has no frames to play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dirs.put("pkg.qmpkg", c.file);
    auto loaded = load_package(qm_test::render_context(), pkg);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, c.error);
    EXPECT_TRUE(fs::is_empty(dirs.tmp()));
  }

  // A missing file and a directory both fail when opened, with the OS error text and number in the
  // message.
  auto missing = load_package(qm_test::render_context(), dirs / "missing.qmpkg");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "cannot open " + (dirs / "missing.qmpkg") + ": No such file or directory (os error 2)");
  auto directory = load_package(qm_test::render_context(), dirs.tmp());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message, "cannot open " + dirs.tmp() + ": Is a directory (os error 21)");
}

// What a package may make us write and hold, at sizes small enough for a
// test: at the limits it loads, one past them it is refused and leaves
// nothing behind.
TEST(LoadPackage, LimitsOfTheImagesAndTheScenes) {
  const auto red = test_support::solid_png(4, 4, {255, 0, 0, 255});
  // kilobyte gives 1000 bytes of one letter, so image sizes add up in thousands.
  const auto kilobyte = [](char c) { return std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(c)); };
  const std::string scene = scene_json(1, {}, {quoted("a.png")});
  // Limits are image bytes, image entries and scene bytes in that order; the image bytes count
  // images/0.png on top of `bytes`, so 2000 admits two kilobytes exactly.
  const auto limits = [&](std::uint64_t entries, std::uint64_t bytes, std::uint64_t scene_bytes) {
    return package::PackageLimits{red.size() + bytes, entries, scene_bytes};
  };
  // At the limits there are three entries, images/0.png, images/1 and images/sub/2, and two
  // kilobytes beyond the picture; one entry or one byte more is refused. The entries not
  // extracted, images/, images/../x and other/y, count for neither bound, so two entries and 1000
  // bytes suffice there.
  struct Case {
    const char* what;
    std::vector<ZipEntrySpec> images;  // besides images/0.png
    package::PackageLimits limits;
    std::string error;  // empty: loads
  } cases[] = {
      {"at the limits",
       {{"images/1", kilobyte('x')}, {"images/sub/2", kilobyte('y')}},
       limits(3, 2000, 1 << 20),
       ""},
      {"one entry too many",
       {{"images/1", {}}, {"images/2", {}}, {"images/3", {}}},
       limits(3, 0, 1 << 20),
       "package has more than 3 image entries"},
      {"one byte too many",
       {{"images/1", kilobyte('x')}, {"images/2", kilobyte('y')}},
       limits(3, 1999, 1 << 20),
       "package images are larger than " + std::to_string(red.size() + 1999) + " bytes in all"},
      // Entries that are not extracted count for neither.
      {"others do not count",
       {{"images/", {}},
        {"images/../x", kilobyte('x')},
        {"other/y", kilobyte('y')},
        {"images/1", kilobyte('z')}},
       limits(2, 1000, 1 << 20),
       ""},
      // The scene itself is within the bound; "a.png" becomes a longer path.
      {"a scene its image path makes too large",
       {},
       limits(1, 0, scene.size()),
       "scene scenes/s0.json is larger than " + std::to_string(scene.size()) +
           " bytes with its image paths replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageDirs dirs;
    // Each case adds its images between images/0.png and a manifest mapping a.png to it.
    std::vector<ZipEntrySpec> entries = {{"scenes/s0.json", bytes_of(scene)}, {"images/0.png", red}};
    entries.insert(entries.end(), c.images.begin(), c.images.end());
    entries.push_back({"qmpackage.json", bytes_of(manifest_json(1, 24, R"({"a.png":"images/0.png"})"))});
    dirs.put("pkg.qmpkg", make_zip(entries));
    auto loaded = load_package(qm_test::render_context(), dirs / "pkg.qmpkg", c.limits);
    if (!c.error.empty()) {
      // Printing "loaded" on success makes an unexpected load show as a mismatch instead of
      // reading the error of a success.
      EXPECT_EQ(loaded.ok() ? "loaded" : loaded.error().message, c.error);
      EXPECT_TRUE(fs::is_empty(dirs.tmp()));
    } else {
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      EXPECT_EQ(centre_colour(*loaded, 0), kRed);
    }
  }
}

// The manifest may list one scene entry many times: the listings are
// bounded together as if each held its scene, each counted as the larger
// of its stored text and its replaced text. Past the bound the package is
// refused and leaves nothing behind.
TEST(LoadPackage, TheScenesTogetherAreBounded) {
  const auto red = test_support::solid_png(4, 4, {255, 0, 0, 255});
  const std::string plain = scene_json(1, {});
  // "@" becomes the extracted picture's path, tens of bytes longer.
  const std::string growing = scene_json(1, {}, {quoted("@")});
  // The key of 2000 bytes becomes a path of under a hundred.
  const std::string long_key(2000, 'k');
  const std::string shrinking = scene_json(1, {}, {quoted(long_key)});
  // Three listings of plain load at exactly three times its size and are refused at one byte less.
  // growing counts its larger replaced text, so twice its stored size is too little. shrinking
  // counts its larger stored text, so twice that size loads and one byte less does not.
  struct Case {
    const char* what;
    std::string scene;
    std::size_t listed;
    // scene_bytes bounds one scene; all_scenes_bytes bounds all the listings together.
    std::uint64_t scene_bytes, all_scenes_bytes;
    std::string error;  // empty: loads
  } cases[] = {
      {"at the bound", plain, 3, 1 << 20, 3 * plain.size(), ""},
      {"one byte past it", plain, 3, 1 << 20, 3 * plain.size() - 1,
       "package scenes are larger than " + std::to_string(3 * plain.size() - 1) + " bytes in all"},
      {"listed once within it", plain, 1, 1 << 20, plain.size(), ""},
      {"the replaced text counts", growing, 2, 1 << 20, 2 * growing.size(),
       "package scenes are larger than " + std::to_string(2 * growing.size()) + " bytes in all"},
      {"the stored text counts", shrinking, 2, 1 << 20, 2 * shrinking.size() - 1,
       "package scenes are larger than " + std::to_string(2 * shrinking.size() - 1) + " bytes in all"},
      {"the stored text within it", shrinking, 2, 1 << 20, 2 * shrinking.size(), ""},
      // A scene past its own bound is named, whatever the total.
      {"one scene too large", growing, 2, growing.size(), growing.size(),
       "scene scenes/s0.json is larger than " + std::to_string(growing.size()) +
           " bytes with its image paths replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageDirs dirs;
    std::string names;
    // Lists the one scene entry `listed` times, separated by commas.
    for (std::size_t i = 0; i < c.listed; ++i) names += (i ? "," : "") + quoted("scenes/s0.json");
    // Both keys map to the same picture, so the growing and the shrinking scene each find their
    // key.
    const std::string manifest = R"({"scenes":[)" + names +
                                 R"(],"fps":24,"image_map":{"@":"images/0.png",")" + long_key +
                                 R"(":"images/0.png"}})";
    dirs.put("pkg.qmpkg", make_zip({{"scenes/s0.json", bytes_of(c.scene)},
                                    {"images/0.png", red},
                                    {"qmpackage.json", bytes_of(manifest)}}));
    package::PackageLimits limits = package::package_limits(0);
    limits.scene_bytes = c.scene_bytes;
    limits.all_scenes_bytes = c.all_scenes_bytes;
    auto loaded = load_package(qm_test::render_context(), dirs / "pkg.qmpkg", limits);
    if (!c.error.empty()) {
      EXPECT_EQ(loaded.ok() ? "loaded" : loaded.error().message, c.error);
      EXPECT_TRUE(fs::is_empty(dirs.tmp()));
    } else {
      ASSERT_TRUE(loaded.ok()) << loaded.error().message;
      // One animation per listing, even though each listing names the same entry.
      EXPECT_EQ(loaded->animations->size(), c.listed);
    }
  }
}

// A scene entry listed again is parsed once and its animation shared, and
// each listing is still a scene of the timeline, in manifest order, with
// its frames and cues.
TEST(LoadPackage, AListedSceneIsParsedOnceAndSharedByEveryListing) {
  PackageDirs dirs;
  const std::string names = quoted("scenes/a.json") + "," + quoted("scenes/b.json") + "," +
                            quoted("scenes/a.json") + "," + quoted("scenes/a.json");
  dirs.put(
      "pkg.qmpkg",
      make_zip({{"scenes/a.json", bytes_of(scene_json(10, {0, 9}))},
                {"scenes/b.json", bytes_of(scene_json(5, {2}))},
                {"qmpackage.json", bytes_of(R"({"scenes":[)" + names + R"(],"fps":24,"image_map":{}})")}}));
  auto loaded = load_package(qm_test::render_context(), dirs / "pkg.qmpkg");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  const package::AnimationList& animations = *loaded->animations;
  ASSERT_EQ(animations.size(), 4u);
  // Equal pointers show that the repeated listings share one parsed animation.
  EXPECT_EQ(animations[0], animations[2]);
  EXPECT_EQ(animations[0], animations[3]);
  EXPECT_NE(animations[0], animations[1]);
  // 35 frames are 10 + 5 + 10 + 10; the third listing begins at 15 and the fourth at 25.
  ASSERT_EQ(loaded->timeline->size(), 35u);
  const std::pair<std::uint32_t, TimelineEntry> frames[] = {
      {0, {0, 0}}, {9, {0, 9}}, {10, {1, 0}}, {14, {1, 4}}, {15, {2, 0}}, {25, {3, 0}}, {34, {3, 9}},
  };
  for (const auto& [global, entry] : frames) EXPECT_EQ((*loaded->timeline)[global], entry) << global;
  // a's cues 0 and 9 recur at each of its starts, 0, 15 and 25, and b's cue 2 becomes 12.
  EXPECT_EQ(loaded->cue_frames, (package::CueFrames{0, 9, 12, 15, 24, 25, 34}));
}

// A package extracts to at most 16 times its own size, between one picture
// of the largest size read and 4 GiB; at most 65535 pictures.
TEST(PackageLimits, FollowTheSizeOfThePackage) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    std::uint64_t file_bytes;
    std::uint64_t image_bytes;
  } cases[] = {
      {0, 256 * kMiB},
      {682 * 1024, 256 * kMiB},
      {16 * kMiB, 256 * kMiB},
      {16 * kMiB + 1, 256 * kMiB + 16},
      {100 * kMiB, 1600 * kMiB},
      {256 * kMiB, 4096 * kMiB},
      {256 * kMiB + 1, 4096 * kMiB},
      {~std::uint64_t{0}, 4096 * kMiB},
  };
  // Up to 16 MiB of file the image bound stays at 256 MiB, as 682 KiB shows. Above that it is 16
  // times the file, so 16 MiB + 1 gives 256 MiB + 16 and 100 MiB gives 1600 MiB. From 256 MiB on
  // it stays at 4096 MiB, even for the largest file size.
  for (const Case& c : cases) {
    const package::PackageLimits limits = package::package_limits(c.file_bytes);
    EXPECT_EQ(limits.image_bytes, c.image_bytes) << c.file_bytes;
    // The entry count and both scene bounds do not depend on the file size.
    EXPECT_EQ(limits.image_entries, 65535u);
    EXPECT_EQ(limits.scene_bytes, package::kMaxSceneEntryBytes);
    EXPECT_EQ(limits.all_scenes_bytes, 256 * kMiB);
  }
}

// Two players started at once get directories of their own.
TEST(LoadPackage, EveryLoadHasItsOwnDirectory) {
  // Both loads of one file are alive at once, so their directories must differ.
  PackageDirs dirs;
  dirs.put("pkg.qmpkg", package_with({}));
  auto a = load_package(qm_test::render_context(), dirs / "pkg.qmpkg");
  auto b = load_package(qm_test::render_context(), dirs / "pkg.qmpkg");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->temp_dir.path(), b->temp_dir.path());
  EXPECT_EQ(mode_of(b->temp_dir.path()), 0700u);
}

TEST(ExtractionTarget, OnlyPlainNamesBelowImages) {
  struct Case {
    std::string name;
    std::optional<std::string> target;
  } cases[] = {
      {"images/0.png", "images/0.png"},
      {"images/sub/x.png", "images/sub/x.png"},
      {"images/a\\b.png", "images/a/b.png"},
      {"images/..png", "images/..png"},  // a name, not a component
      {"images/", std::nullopt},
      {"images/sub/", std::nullopt},
      {"images/sub\\", std::nullopt},
      {"images", std::nullopt},
      {"Images/0.png", std::nullopt},
      {"scenes/s0.json", std::nullopt},
      {"images/../x", std::nullopt},
      {"images/a/..", std::nullopt},
      {"images/..\\x", std::nullopt},
      {"images/a\\..\\..\\x", std::nullopt},
      {std::string("images/a\0b", 10), std::nullopt},
      {"/images/x", std::nullopt},
      {"C:images/x", std::nullopt},
  };
  // Only names below "images/" that end in a file name are targets, with backslashes turned into
  // '/'. A ".." component, a NUL, an absolute or drive-prefixed start, another letter case of
  // images, and directory names all give none.
  for (const Case& c : cases) EXPECT_EQ(package::extraction_target(c.name), c.target) << c.name;
}

}  // namespace
