#pragma once
// Reading an animation JSON file: its bytes, checked to be UTF-8, then
// parsed. The batch commands, the exports, live runs and the package writer
// all read their animations through here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "engine/animdef.hpp"

namespace engine {

// The largest animation file read from a script's output: far beyond any
// scene a script writes, and still parsed in reasonable memory.
inline constexpr std::uint64_t kMaxAnimationFileBytes = 256ull << 20;

enum class AnimationSource {
  // Whatever the path names, a pipe too: the input of a batch command may be
  // one.
  AnyFile,
  // Only a regular file of at most `kMaxAnimationFileBytes`: the files a
  // scene script wrote, which may be a FIFO or a link to a device.
  ScriptOutput,
};

struct AnimationFile {
  // Which step failed: callers word them differently. `TooLarge`: a
  // script's output larger than `kMaxAnimationFileBytes`, refused unread
  // ("file too large"), which a live run reports where it says nothing of
  // a file that could not be read.
  enum class Outcome { Parsed, ReadFailed, TooLarge, ParseFailed };
  Outcome outcome = Outcome::ReadFailed;
  // The read error's text ("stream did not contain valid UTF-8" for bytes
  // that are not) or `parse_animation`'s message.
  common::Error error;
  std::string text;                            // the file's bytes as read, once they are UTF-8
  std::shared_ptr<const Animation> animation;  // when parsed

  [[nodiscard]] bool parsed() const { return outcome == Outcome::Parsed; }
};

// Blocks on the file system: callers on an I/O thread run it as a blocking
// job.
AnimationFile read_animation_file(const std::filesystem::path& path, AnimationSource source);

}  // namespace engine
