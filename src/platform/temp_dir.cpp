/*
 * Makes directories and files under names nobody else holds. Each create call tries the bare name,
 * then name-1, name-2 and so on, creating exclusively, so an existing entry of any owner only
 * moves it on to the next number, while any other error stops it at once. create_temp_dir chains
 * temp_dir_path, which stamps the prefix with the current milliseconds, into create_private_dir,
 * which makes the missing parents first and then the unique directory inside them.
 */
#include "platform/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/os_error.hpp"
#include "platform/file_io.hpp"

namespace platform {

namespace {

// Enough for any burst of jobs; a directory this crowded means something
// else is wrong.
constexpr int kMaxAttempts = 100000;

// Attempt 0 gives the bare stem; stem "a", attempt 3 and suffix ".png" give "a-3.png", so the
// number comes before the suffix.
std::string numbered(std::string_view stem, int attempt, std::string_view suffix) {
  std::string name(stem);
  if (attempt > 0) name += "-" + std::to_string(attempt);
  name.append(suffix);
  return name;
}

}  // namespace

std::filesystem::path system_temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn huge, so it
  // is clamped to 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

common::Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent,
                                                        std::string_view name) {
  // An embedded NUL would cut the path short at the C call, so such names are refused before any
  // attempt.
  if (has_nul(parent.native()) || has_nul(name)) return common::Error("invalid path");
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::filesystem::path path = parent / numbered(name, attempt, "");
    if (::mkdir(path.c_str(), 0700) == 0) {
      // The umask may have taken the owner's bits away; give them back.
      // Nobody else could use the directory in between.
      ::chmod(path.c_str(), 0700);
      return path;
    }
    // Only EEXIST moves on to the next number; a missing parent or denied access fails at once
    // with its own error.
    if (errno != EEXIST) return common::os_error(errno);
  }
  // All 100000 names were taken, so the error is EEXIST.
  return common::os_error(EEXIST);
}

std::filesystem::path temp_dir_path(std::string_view prefix) {
  std::string name(prefix);
  name += std::to_string(unix_millis_now());
  return system_temp_dir() / name;
}

common::Result<std::filesystem::path> create_private_dir(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  QM_TRY_VOID(create_dir_all(parent));
  return create_unique_dir(parent, path.filename().native());
}

common::Result<std::filesystem::path> create_temp_dir(std::string_view prefix) {
  return create_private_dir(temp_dir_path(prefix));
}

common::Result<UniqueFile> create_unique_file(
    const std::filesystem::path& parent, std::string_view stem, std::string_view suffix,
    const std::function<void(const std::filesystem::path&)>& before_create) {
  if (has_nul(parent.native()) || has_nul(stem) || has_nul(suffix)) return common::Error("invalid path");
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::filesystem::path path = parent / numbered(stem, attempt, suffix);
    // Called for every candidate, including those that turn out to be taken.
    if (before_create) before_create(path);
    // With O_EXCL an existing symbolic link under the name fails with EEXIST instead of being
    // opened.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return UniqueFile{std::move(path), UniqueFd(fd)};
    if (errno != EEXIST) return common::os_error(errno);
  }
  return common::os_error(EEXIST);
}

common::Status remove_dir_all(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return common::os_error(ec.value());
  return {};
}

}  // namespace platform
