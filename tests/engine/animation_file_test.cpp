// Reading an animation file: which step fails (the error's kind), with which
// text, and that a script's output is read only as a regular file of bounded size.

#include "engine/animation_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

using common::ErrorKind;
using engine::AnimationFile;
using engine::AnimationSource;

// Binary mode keeps the bytes exact; the temporary stream closes at the end of the statement.
void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadAnimationFile, OutcomesAndTheirTexts) {
  qm_test::TempDir d;
  const std::string scene = R"({"scene":{"frames":3,"fill_color":"","width":8,"height":8},"nodes":[]})";
  write(d / "good.json", scene);
  write(d / "bad.json", "{");
  write(d / "latin1.json", "\"\xe9\"");
  // A FIFO with no writer would make a plain open wait, so the case expects a refusal without the
  // reader blocking.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);  // would block a plain open
  // The link leads to a device that yields zeros without end; the case expects it refused as not a
  // regular file.
  ASSERT_EQ(::symlink("/dev/zero", (d / "zero.json").c_str()), 0);
  struct Case {
    std::string path;
    bool parsed;
    ErrorKind kind;     // of a failure
    std::string error;  // a prefix of the error's text
  };
  // Apart from good.json, each file fails at a different step: JSON syntax, UTF-8 decoding,
  // opening, reading a directory, and the regular-file check. Each step gives its own kind.
  const Case cases[] = {
      {d / "good.json", true, ErrorKind::other, ""},
      {d / "bad.json", false, ErrorKind::invalid_input, "EOF while parsing"},
      {d / "latin1.json", false, ErrorKind::invalid_data, "stream did not contain valid UTF-8"},
      {d / "missing.json", false, ErrorKind::not_found, "No such file or directory (os error 2)"},
      {d.path(), false, ErrorKind::io, "Is a directory (os error 21)"},
      {d / "pipe", false, ErrorKind::other, "not a regular file"},
      {d / "zero.json", false, ErrorKind::other, "not a regular file"},
  };
  for (const Case& c : cases) {
    const common::Result<AnimationFile> file =
        engine::read_animation_file(c.path, AnimationSource::ScriptOutput);
    ASSERT_EQ(file.ok(), c.parsed) << c.path;
    if (file) {
      EXPECT_NE(file->animation, nullptr) << c.path;
      continue;
    }
    EXPECT_EQ(file.error().kind, c.kind) << c.path;
    // Only a prefix is compared, so any position or detail after it is free to vary.
    EXPECT_EQ(file.error().message.substr(0, c.error.size()), c.error)
        << c.path << ": " << file.error().message;
  }
  // Read again under AnyFile: text holds the exact bytes, and the model has the 3 frames declared
  // in the scene.
  const common::Result<AnimationFile> good =
      engine::read_animation_file(d / "good.json", AnimationSource::AnyFile);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->text, scene);
  EXPECT_EQ(good->animation->frame_count(), 3u);
}

TEST(ReadAnimationFile, AScriptOutputBeyondTheBoundIsRefusedUnread) {
  qm_test::TempDir d;
  const std::string path = d / "huge.json";
  write(path, "[]");
  // truncate extends the file with zero bytes to one past the bound. Parsing them would give a
  // syntax error, so the too_large result shows the size was checked first.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(engine::kMaxAnimationFileBytes + 1)), 0);
  const common::Result<AnimationFile> file = engine::read_animation_file(path, AnimationSource::ScriptOutput);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind, ErrorKind::too_large);
  EXPECT_EQ(file.error().message, "file too large");
}

}  // namespace
