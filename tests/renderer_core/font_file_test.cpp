// Font files of font directories: the header is looked at before a file is
// read, only the bytes its tables take up are read, within a bound, a font
// is read whole only once text uses it, and a directory of huge sparse files
// costs no memory.

#include "renderer_core/text/font_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/log.hpp"
#include "font_dir_fixture.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/text/text_layout.hpp"
#include "renderer_core/text/thread_resources.hpp"
#include "support/render_context.hpp"
#include "support/resident_memory.hpp"

namespace {

using namespace renderer_core;
using text_test::TempDir;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Writes `bytes` and then makes the file `size` bytes long (sparse: the
// rest takes no disk and reads as zeroes).
void write_sparse(const std::string& path, const std::string& bytes, std::uint64_t size) {
  test_font::write_file(path, bytes);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

FontFileHeader header_of(const std::string& path) {
  auto fd = platform::open_regular_file(path);
  EXPECT_TRUE(fd.ok());
  if (!fd.ok()) return {};
  auto header = read_font_header(*fd, std::filesystem::file_size(path));
  EXPECT_TRUE(header.ok());
  return header.ok() ? *header : FontFileHeader{};
}

TEST(FontFile, HeadersSayWhatIsReadAndHowFar) {
  TempDir d;
  const std::string font = test_font::make_font({.family = "QM Header"});
  const std::string pair = test_font::make_collection({{.family = "QM Header A"}, {.family = "QM Header B"}});
  std::string many_fonts = pair;
  put_be32(many_fonts, 8, 100000);  // more fonts than any collection holds
  std::string beyond = font;
  put_be32(beyond, 12 + 8, 1u << 30);  // the first table said to start 1 GiB in
  struct Case {
    const char* name;
    std::string bytes;
    FontFileKind kind;
    std::uint64_t extent;
  };
  const Case cases[] = {
      {"font.ttf", font, FontFileKind::Sfnt, font.size()},
      {"padded.ttf", font + std::string(4096, '\0'), FontFileKind::Sfnt, font.size()},
      {"pair.ttc", pair, FontFileKind::Sfnt, pair.size()},
      {"beyond.ttf", beyond, FontFileKind::Sfnt, beyond.size()},  // cut at the file's end
      {"web.woff", "wOFF" + font.substr(4), FontFileKind::None, 0},
      {"web.woff2", "wOF2" + font.substr(4), FontFileKind::None, 0},
      {"zeros.ttf", std::string(4096, '\0'), FontFileKind::None, 0},
      {"short.ttf", font.substr(0, 8), FontFileKind::None, 0},
      {"cut.ttf", font.substr(0, 20), FontFileKind::None, 0},  // its table directory is cut short
      {"many.ttc", many_fonts, FontFileKind::None, 0},
      {"text.ttf", "not a font at all", FontFileKind::None, 0},
  };
  for (const Case& c : cases) {
    test_font::write_file(d / c.name, c.bytes);
    const FontFileHeader h = header_of(d / c.name);
    EXPECT_EQ(h.kind, c.kind) << c.name;
    EXPECT_EQ(h.extent, c.extent) << c.name;
  }
}

TEST(FontFile, ReadsOnlyTheTablesOfAHugeFile) {
  TempDir d;
  const std::string font = test_font::make_font({.family = "QM Sparse Font"});
  write_sparse(d / "huge.ttf", font, kGiB);
  write_sparse(d / "zeros.ttf", "", kGiB);
  auto data = read_font_file(d / "huge.ttf");
  ASSERT_TRUE(data.ok()) << data.error().message;
  ASSERT_TRUE(data->has_value());
  EXPECT_EQ((*data)->size, font.size());
  EXPECT_EQ(std::string((*data)->bytes.get(), (*data)->size), font);

  auto zeros = read_font_file(d / "zeros.ttf");
  ASSERT_TRUE(zeros.ok()) << zeros.error().message;
  EXPECT_FALSE(zeros->has_value());
}

TEST(FontFile, TablesBeyondTheBoundAreRefused) {
  TempDir d;
  std::string font = test_font::make_font({.family = "QM Too Large"});
  put_be32(font, 12 + 12, 300u << 20);  // the first table 300 MiB long
  write_sparse(d / "large.ttf", font, std::uint64_t{301} << 20);
  auto data = read_font_file(d / "large.ttf");
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message, "file too large");
  // The bound is the caller's.
  auto small = read_font_file(d / "large.ttf", 1000);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().message, "file too large");
}

TEST(FontFile, OnlyRegularFilesAreOpened) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d / "pipe.ttf").c_str(), 0600), 0);
  std::filesystem::create_directory(d / "dir.ttf");
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {{"pipe.ttf", "not a regular file"},
                        {"dir.ttf", "Is a directory (os error 21)"},
                        {"missing.ttf", "No such file or directory (os error 2)"}};
  for (const Case& c : cases) {
    auto data = read_font_file(d / c.name);
    ASSERT_FALSE(data.ok()) << c.name;
    EXPECT_EQ(data.error().message, c.error) << c.name;
  }
}

// Three sparse 1 GiB files beside a real font: the directory loads without
// reading them (before, each was read whole, all before any was dropped),
// and a font with a gigabyte of padding costs only its own bytes.
TEST(FontFile, ADirectoryOfHugeSparseFilesCostsNoMemory) {
  TempDir d;
  for (const char* name : {"a.ttf", "b.ttf", "c.ttf"}) write_sparse(d / name, "", kGiB);
  write_sparse(d / "padded.ttf", test_font::make_font({.family = "QM Padded Sparse"}), kGiB);
  qm_test::fonts().prepare();
  const std::size_t before = qm_test::resident_bytes();
  common::log::install({"renderer_core::resources=debug", false});
  testing::internal::CaptureStdout();
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{d.path()});
  const std::string out = testing::internal::GetCapturedStdout();
  common::log::set_filter("");
  const std::size_t after = qm_test::resident_bytes();
  if (qm_test::kResidentMemoryMeansUse) {
    EXPECT_LT(after, before + (std::size_t{64} << 20));
  }
  for (const char* name : {"a.ttf", "b.ttf", "c.ttf", "padded.ttf"}) {
    EXPECT_NE(out.find("DEBUG renderer_core::resources: loaded font " + d / name + "\n"), std::string::npos)
        << name << "\n"
        << out;
  }
  auto s = text_test::span({.text = "AB", .family = "QM Padded Sparse", .size = 10});
  const RenderTextSpan* refs[] = {&s};
  auto tr = thread_resources(qm_test::fonts());
  EXPECT_FLOAT_EQ(layout_spans(qm_test::render_context(), *tr, refs)->width, 12);
}

// Registering a font reads the tables its names, style and coverage come
// from; the file is read when text first uses the font. The test font's
// last table (post) is made 64 MiB long, sparse: too long to be read for
// registration, and read with the rest when the font is used.
TEST(FontFile, AFontIsReadWholeWhenTextFirstUsesIt) {
  if (!qm_test::kResidentMemoryMeansUse) GTEST_SKIP() << "resident memory says nothing here";
  qm_test::fonts().prepare();
  TempDir d;
  std::string font = test_font::make_font({.family = "QM Read When Used"});
  const std::size_t records = 12, post = records + 9 * 16;  // the tenth table record
  ASSERT_EQ(font.substr(post, 4), "post");
  const std::uint32_t offset =
      static_cast<std::uint8_t>(font[post + 8]) << 24 | static_cast<std::uint8_t>(font[post + 9]) << 16 |
      static_cast<std::uint8_t>(font[post + 10]) << 8 | static_cast<std::uint8_t>(font[post + 11]);
  put_be32(font, post + 12, 64u << 20);
  write_sparse(d / "used.ttf", font, offset + (std::uint64_t{64} << 20));

  const std::size_t before = qm_test::resident_bytes();
  qm_test::fonts().load_dirs(std::vector<std::filesystem::path>{d.path()});
  const std::size_t registered = qm_test::resident_bytes();
  EXPECT_LT(registered, before + (std::size_t{16} << 20));

  auto s = text_test::span({.text = "AB", .family = "QM Read When Used", .size = 10});
  const RenderTextSpan* refs[] = {&s};
  auto tr = thread_resources(qm_test::fonts());
  EXPECT_FLOAT_EQ(layout_spans(qm_test::render_context(), *tr, refs)->width, 12);
  EXPECT_GT(qm_test::resident_bytes(), registered + (std::size_t{48} << 20));
}

}  // namespace
