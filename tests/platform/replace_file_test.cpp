// Whole-file replacement: the new bytes appear at once or not at all, with
// the mode of the file replaced (or the umask's for a new one), through
// symbolic links, and with nothing left beside the file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "process/child.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::read_file;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(ReplaceFile, NewAndExistingFiles) {
  qm_test::TempDir dir;
  const fs::path file = dir / "doc.pdf";
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(platform::replace_file(file, "first").ok());
  ::umask(old_mask);
  EXPECT_EQ(read_file(file), "first");
  EXPECT_EQ(mode_of(file), 0640u);

  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  ASSERT_TRUE(platform::replace_file(file, std::string(100000, 'x')).ok());
  EXPECT_EQ(read_file(file), std::string(100000, 'x'));
  EXPECT_EQ(mode_of(file), 0604u);
  EXPECT_EQ(qm_test::files_in(dir.path()), (std::set<std::string>{"doc.pdf"}));
}

TEST(ReplaceFile, LinksAndFailures) {
  qm_test::TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real/doc.pdf") << "old";
  fs::create_symlink("real/doc.pdf", dir / "link.pdf");
  ASSERT_TRUE(platform::replace_file(dir / "link.pdf", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
  EXPECT_EQ(read_file(dir / "real/doc.pdf"), "new");
  EXPECT_EQ(qm_test::files_in(dir / "real"), (std::set<std::string>{"doc.pdf"}));

  // A dangling link is replaced by the file itself.
  fs::create_symlink("nowhere/doc.pdf", dir / "dangling.pdf");
  ASSERT_TRUE(platform::replace_file(dir / "dangling.pdf", "made").ok());
  EXPECT_FALSE(fs::is_symlink(dir / "dangling.pdf"));
  EXPECT_EQ(read_file(dir / "dangling.pdf"), "made");

  auto missing = platform::replace_file(dir / "no/doc.pdf", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  fs::create_directory(dir / "taken");
  auto onto_dir = platform::replace_file(dir / "taken", "x");
  ASSERT_FALSE(onto_dir.ok());
  EXPECT_EQ(onto_dir.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(qm_test::files_in(dir.path()),
            (std::set<std::string>{"real", "link.pdf", "dangling.pdf", "taken"}));
  EXPECT_FALSE(platform::replace_file(std::string("a\0b", 3), "x").ok());
}

// Output written bit by bit replaces the file only when committed; dropped
// before, nothing of it stays and the old file is untouched.
TEST(FileReplacement, CommitOrNothing) {
  qm_test::TempDir dir;
  const fs::path file = dir / "pkg.qmpkg";
  std::ofstream(file) << "old";
  {
    auto out = platform::FileReplacement::begin(file);
    ASSERT_TRUE(out.ok()) << out.error().message;
    ASSERT_EQ(::write(out->fd(), "half", 4), 4);
    EXPECT_TRUE(fs::exists(out->temp_path()));
  }
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(qm_test::files_in(dir.path()), (std::set<std::string>{"pkg.qmpkg"}));

  auto out = platform::FileReplacement::begin(file);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(::write(out->fd(), "new", 3), 3);
  ASSERT_TRUE(out->commit().ok());
  EXPECT_EQ(read_file(file), "new");
  EXPECT_FALSE(out->commit().ok());
  EXPECT_EQ(qm_test::files_in(dir.path()), (std::set<std::string>{"pkg.qmpkg"}));
}

// A program that writes the hidden file by its name (as ffmpeg does, which
// goes by the extension) gets the suffix it needs, a name of its own, and a
// file that becomes the target with the target's mode, not the hidden
// file's private one.
TEST(FileReplacement, HiddenFileWrittenByNameWithItsSuffix) {
  qm_test::TempDir dir;
  const fs::path file = dir / "v.mp4";
  std::ofstream(file) << "old";
  fs::permissions(file, fs::perms(0640));
  auto first = platform::FileReplacement::begin(file, ".mp4");
  auto second = platform::FileReplacement::begin(file, ".mp4");
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string ours = ".qm-" + std::to_string(::getpid()) + "-";
  for (const auto* out : {&first, &second}) {
    const std::string name = (*out)->temp_path().filename();
    EXPECT_TRUE(qm_test::is_hidden_replacement(name, ".mp4")) << name;
    EXPECT_EQ(name.rfind(ours, 0), 0u) << name;
  }
  EXPECT_NE(first->temp_path(), second->temp_path());
  EXPECT_EQ(first->temp_path().parent_path(), dir.path());
  std::ofstream(first->temp_path(), std::ios::trunc) << "encoded";
  ASSERT_TRUE(first->commit().ok());
  EXPECT_EQ(read_file(file), "encoded");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
}

// A name as long as the system allows (255 bytes) is replaced too: the
// hidden file's name is never longer than it (and short for a short name),
// starts with ".", keeps the end of the suffix a writer reads the type
// from, is told before it exists, and the interrupt clean-up holds it.
TEST(FileReplacement, HiddenNamesAreNeverLongerThanTheNameTheyReplace) {
  qm_test::TempDir dir;
  const struct {
    std::string name;
    std::string suffix;
    std::string ends_with;
  } cases[] = {
      {std::string(251, 'p') + ".pdf", "", ".tmp"},
      {std::string(246, 'q') + ".qmpkg", "", ".tmp"},
      {std::string(251, 'v') + ".mp4", ".mp4", ".tmp.mp4"},
      {std::string(250, 'w') + ".webm", ".webm", ".tmp.webm"},
      // ffmpeg's extension of a name with no other dot is the whole name.
      {"." + std::string(254, 'h'), "." + std::string(254, 'h'), "hhhh"},
      {"a", "", ".tmp"},
      {"o.mp4", ".mp4", ".tmp.mp4"},
      {"s." + std::string(80, 'x'), "." + std::string(80, 'x'), "xxxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size() > 20 ? c.name.substr(0, 10) + "... (" + std::to_string(c.name.size()) + ")"
                                    : c.name);
    const fs::path file = dir / c.name;
    std::ofstream(file) << "old";
    std::vector<fs::path> told;
    const std::size_t registered = platform::interrupt_cleanup_entries();
    auto out = platform::FileReplacement::begin(file, platform::ReplaceOptions{.temp_suffix = c.suffix},
                                                [&](const fs::path& p) {
                                                  EXPECT_FALSE(fs::exists(p));
                                                  told.push_back(p);
                                                });
    ASSERT_TRUE(out.ok()) << out.error().message;
    const std::string hidden = out->temp_path().filename();
    EXPECT_EQ(told, std::vector<fs::path>{out->temp_path()});
    EXPECT_LE(hidden.size(), std::max(c.name.size(), platform::kHiddenNameBytes));
    EXPECT_TRUE(qm_test::is_hidden_replacement(hidden, c.ends_with)) << hidden;
    EXPECT_EQ(platform::interrupt_cleanup_entries(), registered + 1);
    ASSERT_TRUE(out->write("new").ok());
    ASSERT_TRUE(out->commit().ok());
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(platform::interrupt_cleanup_entries(), registered);

    ASSERT_TRUE(platform::replace_file(file, "again").ok());
    EXPECT_EQ(read_file(file), "again");
    EXPECT_EQ(qm_test::files_in(dir.path()), (std::set<std::string>{c.name}));
    fs::remove(file);
  }
}

// The form of a hidden name, from whichever process, and the process id it
// carries.
TEST(FileReplacement, HiddenNamesAreKnownByTheirForm) {
  const struct {
    const char* name;
    std::optional<pid_t> owner;
  } cases[] = {
      {".qm-4242-7.tmp", 4242},         {".qm-4242-7.tmp.mp4", 4242},
      {".qm-4242-7-3.tmp.pdf", 4242},  // with a clash number
      {".qm-1-0.tmpanything", 1},       {"qm-4242-7.tmp", std::nullopt},
      {".qm-4242.tmp", std::nullopt},   {".qm-x-7.tmp", std::nullopt},
      {".qm-4242-7.mp4", std::nullopt}, {".qm-4242-7-.tmp", std::nullopt},
      {".qm-0-7.tmp", std::nullopt},    {".qm-99999999999999999999-7.tmp", std::nullopt},
      {"report.pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::replacement_owner(c.name), c.owner) << c.name;
  // What a replacement of this process really writes.
  std::string hidden;
  qm_test::TempDir dir;
  auto out = platform::FileReplacement::begin(dir / "a.mp4", {.temp_suffix = ".mp4"},
                                              [&](const fs::path& p) { hidden = p.filename().native(); });
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(platform::replacement_owner(hidden), ::getpid()) << hidden;
}

TEST(FileReplacement, HiddenFilesThatNoRunningProcessOfThisProgramOwnsAreCleared) {
  qm_test::TempDir dir;
  // A process that has ended, one of another program, and one of this
  // program (a fork, which waits until the test is done).
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  auto other = process::spawn({"sleep", "30"});
  ASSERT_TRUE(other.ok());
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t same = ::fork();
  ASSERT_GE(same, 0);
  if (same == 0) {
    char c;
    ::close(hold[1]);
    (void)::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  auto hidden = [](pid_t pid, int n) {
    return ".qm-" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
  };
  const std::set<std::string> removed = {
      hidden(ended, 1) + ".mp4", ".qm-" + std::to_string(ended) + "-2-1.tmp", hidden(other->pid(), 3)};
  const std::set<std::string> kept_files = {hidden(::getpid(), 4), hidden(same, 5), ".qm-x-6.tmp",
                                            "video.mp4"};
  for (const std::string& name : removed) std::ofstream(dir / name) << "x";
  for (const std::string& name : kept_files) std::ofstream(dir / name) << "x";
  // Not regular files, and not directly in the directory.
  fs::create_directory(dir / hidden(ended, 7));
  fs::create_symlink("video.mp4", dir / hidden(ended, 8));
  fs::create_directory(dir / "sub");
  std::ofstream(fs::path(dir.path()) / "sub" / hidden(ended, 9)) << "x";

  EXPECT_EQ(platform::remove_stale_replacements(dir.path()), removed.size());
  std::set<std::string> kept = kept_files;
  kept.insert({hidden(ended, 7), hidden(ended, 8), "sub"});
  EXPECT_EQ(qm_test::files_in(dir.path()), kept);
  EXPECT_EQ(qm_test::files_in(dir / "sub"), std::set<std::string>{hidden(ended, 9)});
  // Through a link to the directory too; a missing one is no failure.
  fs::create_directory_symlink(dir / "sub", dir / "link");
  EXPECT_EQ(platform::remove_stale_replacements(dir / "link"), 1u);
  EXPECT_EQ(platform::remove_stale_replacements(dir / "missing"), 0u);

  ::close(hold[1]);
  ASSERT_EQ(::waitpid(same, nullptr, 0), same);
  ASSERT_TRUE(other->kill().ok());
}

}  // namespace
