/*
 * Keeps one private directory for run animation files per process, remakes it when it no longer
 * checks out, and names each run's file inside it.
 */
#include "server/launcher/run_animation_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/interrupt.hpp"
#include "platform/temp_dir.hpp"

namespace server {

namespace {

bool still_ours(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // lstat does not follow a link, so a link put in its place fails S_ISDIR; masking with 07777
  // makes any setuid, setgid or sticky bit fail the 0700 test too.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

common::Result<std::filesystem::path> run_animation_dir() {
  static std::mutex mutex;
  static std::optional<std::filesystem::path> dir;
  // It lives as long as the process, and goes when an interrupt ends it.
  static platform::InterruptCleanup on_interrupt;
  // The lock keeps two first calls from making two directories.
  std::lock_guard lock(mutex);
  if (dir && still_ours(*dir)) return *dir;
  common::Result<std::filesystem::path> made = platform::create_temp_dir("quillmote-live-");
  if (!made) return made.error().prefixed("could not create the directory for tree files: ");
  dir = *made;
  on_interrupt = platform::InterruptCleanup::remove_path(*dir);
  return *dir;
}

common::Result<std::filesystem::path> run_animation_path(std::uint64_t run_id) {
  QM_TRY(std::filesystem::path dir, run_animation_dir());
  return dir / ("quillmote_" + std::to_string(run_id) + "_tree.json");
}

}  // namespace server
