// Whole-file writes (the frame files of a batch render): a write that fails
// part way leaves no cut-short file under the name.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/file_io.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::read_file;

// Files of this process may grow to `bytes` only while it lives; a write
// beyond fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_handler_)(int) = SIG_DFL;
};

TEST(WriteFile, WritesWholeAndLeavesNothingCutShort) {
  qm_test::TempDir dir;
  const fs::path old_file = dir / "frame0.png";
  const fs::path new_file = dir / "frame1.png";
  ASSERT_TRUE(platform::write_file(old_file, "an older frame").ok());
  EXPECT_EQ(read_file(old_file), "an older frame");

  const std::string big(64 * 1024, 'x');
  {
    FileSizeLimit limit(4096);
    EXPECT_TRUE(platform::write_file(dir / "small.png", "fits").ok());
    for (const fs::path& file : {old_file, new_file}) {
      auto written = platform::write_file(file, big);
      ASSERT_FALSE(written.ok()) << file;
      EXPECT_EQ(written.error().message, "File too large (os error 27)");
      EXPECT_FALSE(fs::exists(file)) << file;
    }
  }
  EXPECT_EQ(read_file(dir / "small.png"), "fits");
}

TEST(WriteFile, AFailedWriteThroughALinkKeepsTheLink) {
  qm_test::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir / "target.png", "old").ok());
  fs::create_symlink(dir / "target.png", dir / "link.png");
  {
    FileSizeLimit limit(4096);
    EXPECT_FALSE(platform::write_file(dir / "link.png", std::string(64 * 1024, 'x')).ok());
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
}

TEST(WriteFile, Failures) {
  qm_test::TempDir dir;
  EXPECT_EQ(platform::write_file(dir / "no/frame0.png", "x").error().message,
            "No such file or directory (os error 2)");
  EXPECT_FALSE(platform::write_file(std::string("a\0b", 3), "x").ok());
}

}  // namespace
