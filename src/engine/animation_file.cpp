/*
 * Reads an animation file's bytes by one of two paths, checks them as UTF-8 and parses them,
 * giving each failure a kind that tells the read, the encoding and the parse apart.
 */
#include "engine/animation_file.hpp"

#include <sys/stat.h>

#include <utility>

#include "common/utf8.hpp"
#include "platform/file_io.hpp"

namespace engine {

namespace {

// Also when the file grew past the bound while it was read.
bool beyond_the_bound(const platform::UniqueFd& fd) {
  struct stat st {};
  // A failed fstat counts as within the bound, so the read keeps its own error kind.
  return ::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxAnimationFileBytes;
}

}  // namespace

common::Result<AnimationFile> read_animation_file(const std::filesystem::path& path, AnimationSource source) {
  common::Result<std::string> read = common::Error();
  // AnyFile reads whatever the path opens, with no size bound. Script output is opened only as a
  // regular file and read up to kMaxAnimationFileBytes.
  if (source == AnimationSource::AnyFile) {
    read = platform::read_file(path);
  } else if (common::Result<platform::UniqueFd> fd = platform::open_regular_file(path)) {
    read = platform::read_opened_file(*fd, kMaxAnimationFileBytes);
    // A failed read of a file that is now larger than the bound is reported as too_large instead
    // of the read's own kind.
    if (!read && beyond_the_bound(*fd)) return std::move(read).error().as(common::ErrorKind::too_large);
  } else {
    read = std::move(fd).error();
  }
  if (!read) return std::move(read).error();
  if (!common::is_valid_utf8(*read)) return common::not_utf8_error();
  AnimationFile file;
  file.text = std::move(read).value();
  common::Result<std::shared_ptr<const Animation>> parsed = parse_animation(file.text);
  // Parse faults become invalid_input so that callers can tell them from faults in reading.
  if (!parsed) return std::move(parsed).error().as(common::ErrorKind::invalid_input);
  file.animation = std::move(parsed).value();
  return file;
}

}  // namespace engine
