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
  return ::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxAnimationFileBytes;
}

}  // namespace

AnimationFile read_animation_file(const std::filesystem::path& path, AnimationSource source) {
  AnimationFile file;
  common::Result<std::string> read = common::Error();
  if (source == AnimationSource::AnyFile) {
    read = platform::read_file(path);
  } else if (common::Result<platform::UniqueFd> fd = platform::open_regular_file(path)) {
    read = platform::read_opened_file(*fd, kMaxAnimationFileBytes);
    if (!read && beyond_the_bound(*fd)) file.outcome = AnimationFile::Outcome::TooLarge;
  } else {
    read = std::move(fd).error();
  }
  if (!read) {
    file.error = std::move(read).error();
    return file;
  }
  if (!common::is_valid_utf8(*read)) {
    file.error = common::Error("stream did not contain valid UTF-8");
    return file;
  }
  file.text = std::move(read).value();
  common::Result<std::shared_ptr<const Animation>> parsed = parse_animation(file.text);
  if (!parsed) {
    file.outcome = AnimationFile::Outcome::ParseFailed;
    file.error = std::move(parsed).error();
    return file;
  }
  file.outcome = AnimationFile::Outcome::Parsed;
  file.animation = std::move(parsed).value();
  return file;
}

}  // namespace engine
