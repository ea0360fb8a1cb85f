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
  std::string text;                            // the file's bytes as read, checked to be UTF-8
  std::shared_ptr<const Animation> animation;  // parsed from `text`
};

// Blocks on the file system: callers on an I/O thread run it as a blocking
// job. Fails with the read's error (its system text and kind; "stream did
// not contain valid UTF-8", `invalid_data`, for bytes that are not), with
// `too_large` for a script's output beyond `kMaxAnimationFileBytes`, refused
// unread ("file too large"), or with `parse_animation`'s message as
// `invalid_input`: a file that was read but does not parse. Callers word
// the steps apart by these kinds.
common::Result<AnimationFile> read_animation_file(const std::filesystem::path& path, AnimationSource source);

}  // namespace engine
