// Whole-file reads: read_regular_file refuses what is not a regular file of
// at most the size given, before reading it; read_file reads a pipe too.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.hpp"
#include "support/temp_dir.hpp"

namespace {

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string outcome(const common::Result<std::string>& r) {
  return r ? "bytes " + *r : r.error().message;
}

TEST(ReadRegularFile, RefusesWhatIsNoRegularFileOfAtMostTheLimit) {
  qm_test::TempDir d;
  write(d / "five", "12345");
  write(d / "empty", "");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);  // would block a plain open
  ASSERT_EQ(::symlink((d / "five").c_str(), (d / "link").c_str()), 0);
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {d / "five", 5, "bytes 12345"},
      {d / "link", 5, "bytes 12345"},  // a link to a regular file is followed
      {d / "empty", 0, "bytes "},
      {d / "five", 4, "file too large"},
      {d / "pipe", 100, "not a regular file"},
      {d.path(), 100, "not a regular file"},
      {d / "missing", 100, "No such file or directory (os error 2)"},
      // Cut at the NUL the path would name "five".
      {d / std::string("five\0.png", 9), 100, "invalid path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(platform::read_regular_file(c.path, c.limit)), c.expected) << c.path;
  }
  auto bytes = platform::read_regular_file<std::vector<std::uint8_t>>(d / "five", 100);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{'1', '2', '3', '4', '5'}));
}

TEST(ReadFile, ReadsLargeFilesAndPipes) {
  qm_test::TempDir d;
  std::string big(300000, 'x');
  big[123456] = 'y';
  write(d / "big", big);
  EXPECT_EQ(platform::read_file(d / "big").value(), big);
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  std::thread writer([&] { write(d / "pipe", "through a pipe"); });
  auto piped = platform::read_file(d / "pipe");
  writer.join();
  EXPECT_EQ(outcome(piped), "bytes through a pipe");
}

}  // namespace
