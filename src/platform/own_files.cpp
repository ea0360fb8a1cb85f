/*
 * Finds a file the executable needs: first beside the executable, then where the build made it,
 * but only for a program run from inside the build tree. Both the executable's directory and the
 * build-tree test are worked out once and cached in function statics. A location counts once any
 * directory entry exists there, even a dangling link. The file found there is then checked for its
 * use, and any problem with it is reported rather than the search going on.
 */
#include "platform/own_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/os_error.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The directory the running executable is in, its links resolved; none
// when the system does not say.
const std::optional<fs::path>& executable_dir() {
  // Resolved on the first call only; a failed readlink caches none for the rest of the process.
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
  }();
  return dir;
}

// Whether the executable lies inside the tree this build was made in.
bool runs_from_build_tree() {
  static const bool inside = [] {
    const std::optional<fs::path>& dir = executable_dir();
    if (!dir) return false;
    std::error_code ec;
    const fs::path tree = fs::canonical(QM_BUILD_TREE, ec);
    if (ec) return false;
    // For tree /b, an executable in /b/tests gives "tests" (inside), and one in /opt/qm gives
    // "../opt/qm" (outside); an empty result, as for paths with no common root, counts as outside.
    const fs::path relative = dir->lexically_relative(tree);
    return !relative.empty() && *relative.begin() != "..";
  }();
  return inside;
}

// lstat, not stat, so a link whose target is gone still counts as present, and usable reports it
// instead of the search falling through.
bool exists_as_entry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// What is wrong with the file at `path` for `use`, if anything.
common::Status usable(const std::string& path, OwnFileUse use) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    std::error_code ec;
    if (err == ENOENT && fs::is_symlink(path, ec)) {
      const fs::path target = fs::read_symlink(path, ec);
      return common::Error(path + " is a link to " + target.native() + ", which does not exist",
                           common::ErrorKind::not_found, err);
    }
    return common::os_error(err).prefixed(path + ": ");
  }
  if (S_ISDIR(st.st_mode)) return common::Error(path + " is a directory, not a file");
  if (!S_ISREG(st.st_mode)) return common::Error(path + " is not a regular file");
  if (st.st_size == 0) return common::Error(path + " is empty");
  if (use == OwnFileUse::Run && ::access(path.c_str(), X_OK) != 0) {
    char mode[8];
    // Permission and special bits only, as four octal digits, e.g. 0644.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return common::Error(path + " is not executable (mode " + mode + ")", common::ErrorKind::access_denied,
                         EACCES);
  }
  return {};
}

common::Result<std::string> checked(std::string path, OwnFileUse use) {
  QM_TRY_VOID(usable(path, use));
  return path;
}

}  // namespace

common::Result<std::string> own_file(std::string_view name, const char* built_at, OwnFileUse use) {
  if (const std::optional<fs::path>& dir = executable_dir()) {
    std::string beside = (*dir / name).native();
    if (exists_as_entry(beside)) return checked(std::move(beside), use);
  }
  if (runs_from_build_tree() && built_at != nullptr && exists_as_entry(built_at))
    return checked(built_at, use);
  return common::Error(std::string(name) + " is missing beside the executable", common::ErrorKind::not_found,
                       ENOENT);
}

}  // namespace platform
