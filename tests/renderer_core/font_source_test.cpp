// A font registered from a font directory is the font text gets for the
// rest of the process: its file deleted or replaced by a rename changes
// nothing; changed in place before text first uses it, it is warned about
// once and read as it is, never past its end. Registered files are held
// open until they are first used, within a bound of descriptors.

#include "renderer_core/text/font_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "font_dir_fixture.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/log_capture.hpp"
#include "support/render_context.hpp"

namespace {

using namespace renderer_core;
namespace fs = std::filesystem;
using text_test::TempDir;

constexpr const char* kChanged = "changed after it was loaded: text uses it as it is now";

// "AB" at size 10: 12 in a font of advance 600, 16 in one of 800.
float width_of(const std::string& family) {
  auto s = text_test::span({.text = "AB", .family = family, .size = 10});
  const RenderTextSpan* refs[] = {&s};
  auto tr = thread_resources(qm_test::fonts());
  return layout_spans(qm_test::render_context(), *tr, refs)->width;
}

void load(const TempDir& d) {
  qm_test::fonts().load_dirs(std::vector<fs::path>{d.path()});
}

// Writes `bytes` over the file in place (the same file, not a new one) and
// moves its modification time on, as an editor that saves in place would.
void rewrite_in_place(const std::string& path, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  timespec times[2] = {before.st_atim, before.st_mtim};
  times[1].tv_sec += 10;
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

TEST(FontSource, TextGetsTheRegisteredFontWhateverBecomesOfItsFile) {
  const float fallback = width_of("QM No Such Family");
  ASSERT_NE(fallback, 12);
  ASSERT_NE(fallback, 16);
  struct Case {
    const char* name;
    std::function<void(const std::string& file, const std::string& wider)> change;
    float width;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"deleted", [](const std::string& file, const std::string&) { fs::remove(file); }, 12, 0},
      {"replaced by a rename",
       [](const std::string& file, const std::string& wider) {
         test_font::write_file(file + ".new", wider);
         fs::rename(file + ".new", file);
       },
       12, 0},
      {"deleted after a new file took its name",
       [](const std::string& file, const std::string& wider) {
         fs::remove(file);
         test_font::write_file(file, wider);
       },
       12, 0},
      {"truncated", [](const std::string& file, const std::string&) { fs::resize_file(file, 0); }, fallback,
       1},
      {"cut in half",
       [](const std::string& file, const std::string&) { fs::resize_file(file, fs::file_size(file) / 2); },
       fallback, 1},
      {"rewritten in place",
       [](const std::string& file, const std::string& wider) { rewrite_in_place(file, wider); }, 16, 1},
      {"left alone", [](const std::string&, const std::string&) {}, 12, 0},
  };
  for (const Case& c : cases) {
    TempDir d;
    const std::string family = std::string("QM Kept ") + c.name;
    const std::string file = d / "kept.ttf";
    test_font::write_file(file, test_font::make_font({.family = family}));
    load(d);
    qm_test::LogCapture log("renderer_core::resources=warn");
    c.change(file, test_font::make_font({.family = family, .advance = 800}));
    EXPECT_FLOAT_EQ(width_of(family), c.width) << c.name;
    EXPECT_FLOAT_EQ(width_of(family), c.width) << c.name;
    EXPECT_EQ(log.count("WARN renderer_core::resources: font " + file + " " + kChanged), c.warnings)
        << c.name << "\n"
        << log.text();
  }
}

// The two fonts of a collection changed in place read it once: one warning.
TEST(FontSource, AFileChangedInPlaceIsWarnedAboutOnce) {
  TempDir d;
  const std::string file = d / "pair.ttc";
  const auto pair = [](int advance) {
    return test_font::make_collection(
        {{.family = "QM Changed Pair", .advance = advance},
         {.family = "QM Changed Pair", .subfamily = "Bold", .weight = 700, .advance = advance}});
  };
  test_font::write_file(file, pair(600));
  load(d);
  qm_test::LogCapture log("renderer_core::resources=warn");
  rewrite_in_place(file, pair(800));
  for (float weight : {400.0f, 700.0f, 400.0f}) {
    auto s = text_test::span({.text = "AB", .family = "QM Changed Pair", .size = 10, .weight = weight});
    const RenderTextSpan* refs[] = {&s};
    auto tr = thread_resources(qm_test::fonts());
    EXPECT_FLOAT_EQ(layout_spans(qm_test::render_context(), *tr, refs)->width, 16) << weight;
  }
  EXPECT_EQ(log.count(kChanged), 1u) << log.text();
}

// A registered file is held open until text first uses it, then only its
// bytes are kept; past the bound of kept files the bytes are read at once,
// and those fonts too outlive their files.
TEST(FontSource, FilesAreHeldOpenWithinABoundUntilFirstUsed) {
  qm_test::fonts().prepare();
  TempDir d;
  for (int i = 0; i < 3; ++i) {
    test_font::write_file(d / ("held" + std::to_string(i) + ".ttf"),
                          test_font::make_font({.family = "QM Held " + std::to_string(i)}));
  }
  const std::size_t before = detail::kept_font_files();
  detail::set_kept_font_files_limit(before + 1);
  load(d);
  detail::set_kept_font_files_limit(0);
  EXPECT_EQ(detail::kept_font_files(), before + 1);
  for (int i = 0; i < 3; ++i) fs::remove(d / ("held" + std::to_string(i) + ".ttf"));
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(width_of("QM Held " + std::to_string(i)), 12) << i;
  EXPECT_EQ(detail::kept_font_files(), before);
}

// With few descriptors to spare, a directory of many more fonts than that
// registers all of them, each as it was, and leaves descriptors free.
TEST(FontSourceDeathTest, ManyFontsLeaveDescriptorsFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kFonts = 600;
  constexpr rlim_t kDescriptors = 256;
  auto run = [] {
    const rlimit low{kDescriptors, kDescriptors};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) std::_Exit(2);
    qm_test::fonts().prepare();
    TempDir d;
    for (int i = 0; i < kFonts; ++i) {
      test_font::write_file(d / ("many" + std::to_string(i) + ".ttf"),
                            test_font::make_font({.family = "QM Many " + std::to_string(i)}));
    }
    load(d);
    fs::remove_all(d.path());
    std::string problems;
    if (detail::kept_font_files() > kDescriptors / 4) problems += "too many files kept\n";
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare < 0) problems += "no descriptor left\n";
    for (int i = 0; i < kFonts; ++i) {
      if (width_of("QM Many " + std::to_string(i)) != 12) problems += "font " + std::to_string(i) + "\n";
    }
    std::fputs(problems.c_str(), stderr);
    std::_Exit(problems.empty() ? 0 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
