#pragma once
// Sequence files (.qmsq): one JSON value whose top-level object lists the
// scene scripts of a sequence under "scene_files", in order. Only that key
// is read; entries that are not strings are skipped, and the paths are used
// as written (relative ones against the project directory).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace server::exports {

inline constexpr std::string_view kNoSceneFilesArray = "Sequence has no scene_files";
inline constexpr std::string_view kNoSceneFiles = "Sequence has no scene files";

// The scene paths of a sequence.
struct SequenceFile {
  std::vector<std::string> scene_files;
};

// The text of a sequence file read into its scene list. Errors, whole:
// "Failed to parse sequence: " and the reader's message; "Sequence has no
// scene_files" when the value is not an object or has no "scene_files"
// array; "Sequence has no scene files" when that array holds no string.
common::Result<SequenceFile> parse_sequence(std::string_view text);

// A sequence lists a few paths; anything near this is no sequence file.
inline constexpr std::uint64_t kMaxSequenceBytes = 16ull << 20;

// Reads the sequence file at `path` (UTF-8 text) and parses it. Blocking.
// Only a regular file is read, so a FIFO or a device named by a request
// cannot hold an export up. Adds "Failed to read sequence: " and the
// system's text ("not a regular file", "file too large", "stream did not
// contain valid UTF-8") to the errors of `parse_sequence`.
common::Result<SequenceFile> load_sequence(const std::filesystem::path& path);

// The frame rate handed to python3: `fps`, or 1 for 0.
std::uint32_t python_fps(std::uint32_t fps);

// The prologue path handed to python3: the configured name joined to the
// current working directory (an absolute name stays as it is); none without
// a name or when the working directory cannot be read.
std::optional<std::filesystem::path> resolve_prologue(const std::optional<std::string>& prologue);

}  // namespace server::exports
