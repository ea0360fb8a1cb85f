/*
 * Tests how font directories become fonts, and the font resources around them. Font-directory
 * paths are compared component by component, extension rules and the walk decide which files are
 * read, and CSS family lists are parsed. Loading registers files once and logs each one, rebuilds
 * the SVG database and bumps the generation, reads files while other threads still lay out text,
 * and retries directories it could not list. Aliases point generic families at fonts, and each
 * render context has fonts of its own. Most tests share the process-wide qm_test::fonts(), so what
 * one registers stays for later tests; each test uses family names of its own.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include "common/log.hpp"
#include "font_dir_fixture.hpp"
#include "renderer_core/highlight/highlight.hpp"
#include "renderer_core/text/font_dirs.hpp"
#include "renderer_core/text/font_stack.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/render_context.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace renderer_core;
namespace fs = std::filesystem;
using text_test::TempDir;

// Turns on debug logging for renderer_core::resources only while `fn` runs and returns what was
// printed, which the checks below treat as the log; the filter is reset to "" afterwards so later
// tests print nothing.
std::string capture_log(const std::function<void()>& fn) {
  common::log::install({"renderer_core::resources=debug", false});
  testing::internal::CaptureStdout();
  fn();
  std::string out = testing::internal::GetCapturedStdout();
  common::log::set_filter("");
  return out;
}

// Lays `text` out at size 10 on this thread. With the default "AAAA", glyphs of advance 600 per
// 1000 em give 4 × 6 = 24; advance 700 gives 28 and 900 gives 36. These numbers show which test
// font served the text.
float width_of(const std::string& family, const std::string& text = "AAAA") {
  auto s = text_test::span({.text = text, .family = family, .size = 10});
  const RenderTextSpan* refs[] = {&s};
  auto tr = thread_resources(qm_test::fonts());
  return layout_spans(qm_test::render_context(), *tr, refs)->width;
}

TEST(FontDirPaths, ComparedComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Backslashes count as separators, and doubled slashes, a trailing slash and inner "."
  // components are ignored. A leading ".", letter case and ".." are all kept as written, so those
  // pairs differ.
  const Case cases[] = {
      {"C:\\Fonts\\Extra", "C:/Fonts/Extra/", true},
      {"/usr//share/./fonts/", "/usr/share/fonts", true},
      {"fonts", "./fonts", false},  // a leading "." counts
      {"./fonts/.", "./fonts", true},
      {"fonts", "Fonts", false},
      {"fonts", "/work/fonts", false},
      {"a/../b", "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_dir_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(FontDirPaths, ExtensionRules) {
  struct Case {
    const char* name;
    bool collection, svg;
  };
  // The collection test matches its extension without case ("a.Ttf" counts), while the SVG test
  // takes only all-lower or all-upper names and no web fonts. A name that is only an extension, an
  // empty extension, a later suffix or a non-ASCII byte matches neither.
  const Case cases[] = {
      {"a.ttf", true, true},  {"a.TTF", true, true},       {"a.Ttf", true, false},
      {"a.otc", true, true},  {"a.woff2", true, false},    {"a.WOFF", true, false},
      {".ttf", false, false}, {"a.", false, false},        {"a.ttf.txt", false, false},
      {"a", false, false},    {"dir.d/a.OTF", true, true}, {"a.t\xff", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_font_collection_file(c.name), c.collection) << c.name;
    EXPECT_EQ(is_svg_font_file(c.name), c.svg) << c.name;
  }
}

TEST(FontDirPaths, WalkListsFilesBeforeSubdirectoriesAndEndsOnLinkCycles) {
  TempDir d;
  fs::create_directories(d / "sub1/deeper");
  fs::create_directories(d / "sub2");
  for (const char* f : {"top1.ttf", "top2.ttf", "sub1/s1.ttf", "sub1/deeper/d.ttf", "sub2/s2.ttf"}) {
    test_font::write_file(d / f, "x");
  }
  // A link back to the root makes a cycle; the walk must end and list each real file once, which
  // the count of five checks.
  fs::create_directory_symlink(d.path(), d / "sub2/loop");
  auto files = walk_font_dir(d.path());
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(fs::relative(f, d.path()).string());
  ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
  // The two top-level files come first, in either order.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2),
            (std::set<std::string>{"top1.ttf", "top2.ttf"}));
  // A directory's own files come before those of its subdirectories.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("sub1/s1.ttf"), pos("sub1/deeper/d.ttf"));
  // A directory that does not exist gives an empty list, not an error.
  EXPECT_TRUE(walk_font_dir(d / "missing").empty());
}

TEST(FontStack, ParsesCssFamilyLists) {
  using E = FontStackEntry;
  // Quotes are stripped and inner runs of spaces collapse to one. A quoted "serif" stays a named
  // family, while an unquoted generic keyword becomes a GenericFamily whatever its case. Empty
  // entries are dropped.
  EXPECT_EQ(parse_font_family_list("  Fira   Code , 'Noto Sans', \"serif\", Monospace,,"),
            (std::vector<E>{{"Fira Code", std::nullopt},
                            {"Noto Sans", std::nullopt},
                            {"serif", std::nullopt},
                            {"", GenericFamily::Monospace}}));
  EXPECT_TRUE(parse_font_family_list("").empty());
}

TEST(LoadFontDirs, RegistersFontFilesOnceAndReportsEachFile) {
  TempDir d;
  fs::create_directories(d / "nested");
  const char* family = "QM Dir Family";
  test_font::write_file(d / "one.ttf", test_font::make_font({.family = family}));
  test_font::write_file(d / "nested/TWO.TTF",
                        test_font::make_font({.family = family, .subfamily = "Bold", .weight = 700}));
  test_font::write_file(d / "mixed.Ttf", test_font::make_font({.family = "QM Mixed Case"}));
  test_font::write_file(d / "pair.ttc", test_font::make_collection(
                                            {{.family = "QM Collection A"}, {.family = "QM Collection B"}}));
  test_font::write_file(d / "web.woff2", "wOF2 not really a font");
  test_font::write_file(d / ".ttf", test_font::make_font({.family = "QM Hidden"}));
  test_font::write_file(d / "dot.", test_font::make_font({.family = "QM Hidden"}));
  test_font::write_file(d / "readme.txt", "not a font");
  // A dangling link and a FIFO are each reported with their own reason, below, instead of being
  // skipped silently.
  fs::create_symlink(d / "gone.ttf", d / "dangling.ttf");
  ASSERT_EQ(::mkfifo((d / "pipe.otf").c_str(), 0600), 0);

  // Held to compare identity: a rebuilt database is a new object.
  const auto db_before = qm_test::fonts().svg_db();
  std::string out = capture_log([&] { qm_test::fonts().load_dirs(std::vector<fs::path>{d.path()}); });
  for (const char* f : {"one.ttf", "nested/TWO.TTF", "mixed.Ttf", "pair.ttc", "web.woff2"}) {
    EXPECT_NE(out.find("DEBUG renderer_core::resources: loaded font " + d / f + "\n"), std::string::npos)
        << f << "\n"
        << out;
  }
  EXPECT_NE(out.find("WARN renderer_core::resources: failed to load font " + d / "dangling.ttf" +
                     ": No such file or directory (os error 2)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("failed to load font " + d / "pipe.otf" + ": not a regular file"), std::string::npos)
      << out;
  // Names that are only an extension, end in a bare dot or are not font extensions never reach the
  // log.
  for (const char* skipped : {"/.ttf", "dot.", "readme.txt"}) EXPECT_EQ(out.find(skipped), std::string::npos);

  // Family lookup ignores case, and both faces of a collection are registered.
  for (const char* f : {family, "qm dir family", "QM Mixed Case", "QM Collection A", "QM Collection B"}) {
    EXPECT_FLOAT_EQ(width_of(f), 24) << f;
  }
  // Neither "QM Hidden" file was registered, so the family falls back to some other font.
  EXPECT_NE(width_of("QM Hidden"), 24);

  // The SVG font database was rebuilt and took the all-lower and all-upper case files.
  const auto db_after = qm_test::fonts().svg_db();
  EXPECT_NE(db_after.get(), db_before.get());
  // one.ttf, TWO.TTF, pair.ttc (besides those of directories loaded before)
  EXPECT_EQ(db_after->dir_font_count(), db_before->dir_font_count() + 3);

  // Again, also written differently: nothing is read, logged or rebuilt.
  const auto generation = qm_test::fonts().generation();
  std::string again = capture_log([&] {
    // The same directory written with "//" and "/." matches the loaded one, and an empty list
    // changes nothing.
    qm_test::fonts().load_dirs(std::vector<std::string>{d.path() + "//", d.path() + "/."});
    qm_test::fonts().load_dirs(std::vector<std::string>{});
  });
  EXPECT_EQ(again, "");
  EXPECT_EQ(qm_test::fonts().svg_db().get(), db_after.get());
  EXPECT_EQ(qm_test::fonts().generation(), generation);
}

TEST(LoadFontDirs, ReadsTheFilesWhileOtherThreadsStillLayOutText) {
  TempDir d;
  test_font::write_file(d / "while.ttf", test_font::make_font({.family = "QM Read Meanwhile"}));
  // Once every file is read, another thread still gets at the font state
  // and the SVG font database: neither lock is held yet. Were one held, the
  // other thread would wait until the load is over, after the deadline.
  static std::future<bool>* other = nullptr;
  static std::uint64_t generation_meanwhile = 0;
  std::future<bool> outcome;
  other = &outcome;
  // The wait is inside the hook, so load_dirs cannot go on until the other thread has finished or
  // the 20 s run out.
  detail::g_fonts_read = [] {
    *other = std::async(std::launch::async, [] {
      generation_meanwhile = qm_test::fonts().generation();
      (void)qm_test::fonts().copy_state();
      return qm_test::fonts().svg_db() != nullptr;
    });
    EXPECT_EQ(other->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  };
  const auto before = qm_test::fonts().generation();
  qm_test::fonts().load_dirs(std::vector<fs::path>{d.path()});
  // Cleared so later loads in the process do not run a hook that points at this test's `outcome`.
  detail::g_fonts_read = nullptr;
  ASSERT_TRUE(outcome.valid());
  EXPECT_TRUE(outcome.get());
  EXPECT_EQ(generation_meanwhile, before);  // nothing registered yet
  // Registration bumps the generation only after the hook has run.
  EXPECT_GT(qm_test::fonts().generation(), before);
  EXPECT_FLOAT_EQ(width_of("QM Read Meanwhile"), 24);
}

TEST(LoadFontDirs, UnlistableDirectoryIsTriedAgainLater) {
  TempDir d;
  const fs::path later = d / "later";
  const auto db = qm_test::fonts().svg_db();
  // A directory that cannot be listed is not recorded and leaves the SVG database untouched, so a
  // later load of the same path is not treated as done.
  qm_test::fonts().load_dirs(std::vector<fs::path>{later});
  EXPECT_EQ(qm_test::fonts().svg_db().get(), db.get());
  auto dirs = qm_test::fonts().loaded_dirs();
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), later), 0);

  fs::create_directory(later);
  test_font::write_file((later / "late.otf").string(), test_font::make_font({.family = "QM Created Later"}));
  // A name with NUL in it is not cut short to name another directory.
  const fs::path cut = later.string() + std::string("\0/x", 3);
  qm_test::fonts().load_dirs(std::vector<fs::path>{cut});
  dirs = qm_test::fonts().loaded_dirs();
  // The path with a NUL is not recorded as if it were `later`.
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), cut), 0);
  qm_test::fonts().load_dirs(std::vector<fs::path>{later});
  EXPECT_FLOAT_EQ(width_of("QM Created Later"), 24);
  dirs = qm_test::fonts().loaded_dirs();
  // Recorded exactly once, now that it could be listed.
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), later), 1);
}

TEST(FontAliases, PointGenericsAtFamiliesAndWarnAboutTheRest) {
  TempDir d;
  test_font::write_file(d / "a.ttf", test_font::make_font({.family = "QM Alias One", .advance = 700}));
  test_font::write_file(d / "b.ttf", test_font::make_font({.family = "QM Alias Two", .advance = 900}));
  qm_test::fonts().load_dirs(std::vector<fs::path>{d.path()});

  const float fantasy_before = width_of("fantasy");
  std::string out = capture_log([] {
    // "Serif" is not trimmed to a known generic (keys keep their case), and a missing target is
    // warned about. Only these two lines are printed; the trimmed " fantasy\t" and the lower-case
    // family name both apply.
    qm_test::fonts().apply_aliases({{"Serif", "QM Alias One"},
                                    {"cursive", "No Such Family"},
                                    {" fantasy\t", "qm alias one"},  // trimmed key, name without case
                                    {"math", "QM Alias One"},
                                    {"math", "QM Alias Two"}});  // the later entry wins
  });
  EXPECT_NE(out.find("WARN renderer_core::resources: font-aliases: unknown generic family 'Serif'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("WARN renderer_core::resources: font-aliases: font not found 'No Such Family'"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

  // Shows that the 28 below comes from the alias, not from what "fantasy" already resolved to.
  EXPECT_NE(fantasy_before, 28);
  EXPECT_FLOAT_EQ(width_of("fantasy"), 28);
  EXPECT_FLOAT_EQ(width_of("math"), 36);
  // Serif was not touched.
  EXPECT_NE(width_of("serif"), 28);
  // System families are found too, and aliases never disappear by omission.
  qm_test::fonts().apply_aliases({{"fantasy", "dejavu serif"}});
  EXPECT_FLOAT_EQ(width_of("fantasy"), width_of("DejaVu Serif"));
  // An empty list keeps the earlier alias in place.
  qm_test::fonts().apply_aliases({});
  EXPECT_FLOAT_EQ(width_of("fantasy"), width_of("DejaVu Serif"));
}

TEST(FontAliases, OnlyTheLastPairOfAFamilyIsUsed) {
  TempDir d;
  test_font::write_file(d / "a.ttf", test_font::make_font({.family = "QM Last One", .advance = 700}));
  test_font::write_file(d / "b.ttf", test_font::make_font({.family = "QM Last Two", .advance = 900}));
  qm_test::fonts().load_dirs(std::vector<fs::path>{d.path()});
  const float cursive = width_of("cursive"), emoji = width_of("emoji");
  // Guards the checks below: a width that already matched would prove nothing.
  ASSERT_NE(cursive, 28);
  ASSERT_NE(emoji, 36);

  // Keys that differ only in the white space around them name one family
  // (as keys of the configuration's table can); the last pair is the one
  // used, and the replaced ones are neither applied nor warned about.
  std::string out = capture_log([] {
    // Keys group after trimming: the last "cursive" pair names a missing font, so it warns and
    // cursive stays as it was, and the last "emoji" pair gives 36. "Cursive" is an unknown
    // generic, warned about once although it is listed twice.
    qm_test::fonts().apply_aliases({{"cursive", "QM Last One"},
                                    {" cursive ", "No Such Family"},
                                    {"emoji", "Also Not Installed"},
                                    {"emoji\t", "QM Last Two"},
                                    {"Cursive", "QM Last One"},
                                    {"Cursive", "QM Last Two"}});
  });
  EXPECT_EQ(out.find("Also Not Installed"), std::string::npos) << out;
  EXPECT_NE(out.find("font-aliases: font not found 'No Such Family'"), std::string::npos) << out;
  EXPECT_NE(out.find("font-aliases: unknown generic family 'Cursive'"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_FLOAT_EQ(width_of("cursive"), cursive);
  EXPECT_FLOAT_EQ(width_of("emoji"), 36);
}

TEST(ResourcesDeathTest, SecondLeaseOnOneThreadIsFatal) {
  // The "threadsafe" style runs the death test in a freshly started copy of the binary, which
  // suits a process whose font resources may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto a = thread_resources(qm_test::fonts());
        auto b = thread_resources(qm_test::fonts());
      },
      "requested again");
}

TEST(FontResources, ThemesAndTheSvgFontDatabase) {
  // Seven themes, parsed once: each call returns the same object.
  EXPECT_EQ(renderer_core::theme_set().themes.size(), 7u);
  EXPECT_EQ(&renderer_core::theme_set(), &renderer_core::theme_set()) << "parsed once";
  EXPECT_NE(qm_test::fonts().svg_db()->fc_config(), nullptr);
}

// Each render context has fonts of its own: a directory loaded into one is
// not in another, and a thread that lays text out for both has the state of
// the one it is asked for.
TEST(FontResources, EachContextHasItsOwnFonts) {
  renderer_core::RenderContext mine;
  // A new context gets fonts of its own, with a serial distinct from the shared ones.
  EXPECT_NE(mine.fonts().serial(), qm_test::fonts().serial());
  text_test::TempDir dir;
  test_font::write_file(dir / "own.ttf", test_font::make_font({.family = "QM Own Context"}));
  mine.fonts().load_dirs(std::vector<std::filesystem::path>{dir.path()});
  // Only the directory loaded into this context is listed, and it appears in no other.
  ASSERT_EQ(mine.fonts().loaded_dirs(), std::vector<std::filesystem::path>{dir.path()});
  const auto others = qm_test::fonts().loaded_dirs();
  EXPECT_EQ(std::count(others.begin(), others.end(), dir.path()), 0);
  EXPECT_TRUE(mine.fonts().copy_state().find_family("QM Own Context"));
  EXPECT_FALSE(qm_test::fonts().copy_state().find_family("QM Own Context"));
  // A thread's state follows the fonts it is asked for.
  auto first_font = [](renderer_core::FontResources& fonts) {
    // The lease ends when the lambda returns, so the next call on this thread can take another one
    // without the fatal second lease.
    auto resources = thread_resources(fonts);
    const auto stack = resources->resolve_stack("QM Own Context", 400, renderer_core::FontStyle::Normal);
    return stack.empty() ? std::string() : stack.front()->face()->source();
  };
  const std::string own = dir / "own.ttf";
  EXPECT_EQ(first_font(mine.fonts()), own);
  EXPECT_NE(first_font(qm_test::fonts()), own);
  // Asking for `mine` again gives its own state back, not that of the fonts used last on this
  // thread.
  EXPECT_EQ(first_font(mine.fonts()), own);
}

}  // namespace
