// Private temporary directories and files: exclusive, mode 0700 / 0600, a
// counter on collision, never through an existing name or link.

#include "platform/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Uses lstat so a symbolic link reports its own mode, not its target's, and keeps only the low
// 07777 bits (permission, setuid, setgid and sticky), dropping the file-type bits so a directory
// compares directly against 0700; if lstat fails, the expectation fails and the zeroed mode comes
// back.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Sets or unsets an environment variable for one scope and puts back the earlier value, or its
// absence, on destruction; a null value means unset, and the name is kept as a pointer, so it must
// outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because a later setenv may overwrite the storage
    // getenv pointed to.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A set TMPDIR is returned as it stands; an empty one is treated like an unset one, and both give
// /tmp.
TEST(TempDir, SystemTemporaryDirectory) {
  {
    ScopedEnv env("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(platform::system_temp_dir(), "/var/tmp/x");
  }
  {
    ScopedEnv env("TMPDIR", "");
    EXPECT_EQ(platform::system_temp_dir(), "/tmp");
  }
  {
    ScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(platform::system_temp_dir(), "/tmp");
  }
}

TEST(TempDir, PrefixAndMillisecondsInTheSystemTemporaryDirectory) {
  qm_test::TempDir base;
  ScopedEnv env("TMPDIR", base.path().c_str());
  // The name's stamp must fall between these two clock readings, taken either side of the
  // creation.
  const std::uint64_t before = platform::unix_millis_now();
  auto dir = platform::create_temp_dir("quillmote-video-");
  const std::uint64_t after = platform::unix_millis_now();
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(dir->parent_path(), fs::path(base.path()));
  const std::string name = dir->filename().native();
  ASSERT_EQ(name.rfind("quillmote-video-", 0), 0u);
  // 16 is the length of "quillmote-video-", so this parses only the milliseconds after the prefix.
  const std::uint64_t stamp = std::stoull(name.substr(16));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(mode_of(*dir), 0700u);
}

// Every private directory is made the one way: missing parents first (a
// TMPDIR that does not exist yet), then the directory itself, exclusively.
TEST(TempDir, MissingParentsAreMadeFirst) {
  qm_test::TempDir base;
  const fs::path missing = fs::path(base.path()) / "not" / "yet";
  ScopedEnv env("TMPDIR", missing.c_str());
  // temp_dir_path only computes the name, so its parent is TMPDIR even while that directory does
  // not exist.
  const fs::path wanted = platform::temp_dir_path("quillmote-export-");
  EXPECT_EQ(wanted.parent_path(), missing);
  auto dir = platform::create_temp_dir("quillmote-export-");
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(dir->parent_path(), missing);
  EXPECT_EQ(mode_of(*dir), 0700u);
  // The same name again, as in the same millisecond: a counter.
  auto again = platform::create_private_dir(*dir);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, fs::path(dir->native() + "-1"));

  std::ofstream(fs::path(base.path()) / "file") << "x";
  // Creating the missing parents runs into a regular file named "file", and the error carries
  // EEXIST's system text.
  auto under_a_file = platform::create_private_dir(fs::path(base.path()) / "file" / "d");
  ASSERT_FALSE(under_a_file.ok());
  EXPECT_EQ(under_a_file.error().message, "File exists (os error 17)");
}

TEST(TempDir, ModeIs0700WhateverTheUmask) {
  qm_test::TempDir base;
  // A umask of 0777 would strip every bit from a plain mkdir, yet the directory must still come
  // out exactly 0700 and the file with no group or other bits.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    auto dir = platform::create_unique_dir(base.path(), "d" + std::to_string(mask));
    auto file = platform::create_unique_file(base.path(), "f" + std::to_string(mask), ".json");
    ::umask(old);
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_EQ(mode_of(file->path) & 0077, 0u);
  }
}

TEST(TempDir, TakenNamesGetACounterAndAreLeftAlone) {
  qm_test::TempDir base;
  const fs::path root = base.path();
  fs::create_directory(root / "job");
  std::ofstream(root / "job-1") << "someone else's";
  fs::create_symlink(root / "elsewhere", root / "job-2");  // dangling link

  // "job" is a directory, "job-1" a file and "job-2" a dangling link, so the counter skips all
  // three and gives "job-3"; "elsewhere" still missing shows nothing was made through the link.
  auto dir = platform::create_unique_dir(root, "job");
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(*dir, root / "job-3");
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(root / "job-2"));

  // "job-3" is now taken too, so the next call gives "job-4".
  auto next = platform::create_unique_dir(root, "job");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, root / "job-4");

  fs::create_symlink(root / "target.json", root / "tree.json");
  // For a file, the counter goes before the extension: "tree.json" is a link, so the result is
  // "tree-1.json", and the link's target is not created.
  auto file = platform::create_unique_file(root, "tree", ".json");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->path, root / "tree-1.json");
  EXPECT_TRUE(file->fd.valid());
  EXPECT_FALSE(fs::exists(root / "target.json"));
}

TEST(TempDir, ConcurrentCreatorsNeverShareADirectory) {
  qm_test::TempDir base;
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::vector<fs::path>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto dir = platform::create_unique_dir(base.path(), "same");
        if (dir.ok()) made[t].push_back(*dir);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct;
  for (const auto& list : made) distinct.insert(list.begin(), list.end());
  // 8 threads times 20 calls is 160; failed calls push nothing, so 160 distinct paths means every
  // call succeeded and no two shared a directory.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(TempDir, FailuresCarryTheSystemText) {
  auto dir = platform::create_unique_dir("/nonexistent-parent-dir", "x");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, "No such file or directory (os error 2)");
  // A name with an embedded NUL byte is refused.
  EXPECT_FALSE(platform::create_unique_dir("/tmp", std::string("a\0b", 3)).ok());
}

TEST(TempDir, RemoveDirAllRemovesTheTreeButNotWhatLinksPointAt) {
  qm_test::TempDir base;
  const fs::path root = base.path();
  fs::create_directories(root / "keep");
  std::ofstream(root / "keep" / "precious") << "x";
  auto dir = platform::create_unique_dir(root, "frames");
  ASSERT_TRUE(dir.ok());
  fs::create_directories(*dir / "a" / "b");
  std::ofstream(*dir / "a" / "b" / "frame0.png") << "png";
  fs::create_directory_symlink(root / "keep", *dir / "link");

  // The nested tree and the directory link are removed, but the link is not followed, so
  // keep/precious survives.
  ASSERT_TRUE(platform::remove_dir_all(*dir).ok());
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_TRUE(fs::exists(root / "keep" / "precious"));
  EXPECT_TRUE(platform::remove_dir_all(*dir).ok());  // already gone
}

}  // namespace
