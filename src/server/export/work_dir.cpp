/*
 * Creates, tracks and removes export working directories, and names export outputs. make_work_dir
 * builds the directory on the blocking pool and registers an interrupt cleanup for it in a
 * process-wide, mutex-guarded registry. remove_work_dir deletes the directory and then drops its
 * entry, so a path is made before it is removed.
 */
#include "server/export/work_dir.hpp"

#include <map>
#include <mutex>

#include "common/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "platform/temp_dir.hpp"
#include "server/runtime/blocking.hpp"

namespace server::exports {

namespace {

// The working directories that exist now, each removed on an interrupt
// until its export removes it.
class WorkDirsOnInterrupt {
 public:
  static WorkDirsOnInterrupt& get() {
    static auto* dirs = new WorkDirsOnInterrupt;  // never destroyed: exports may run during exit
    return *dirs;
  }
  void add(const std::filesystem::path& dir) {
    // The cleanup is built before the lock is taken, which keeps the critical section to the map
    // update alone.
    platform::InterruptCleanup cleanup = platform::InterruptCleanup::remove_path(dir);
    std::lock_guard lock(mutex_);
    // A path registered again replaces its earlier cleanup instead of adding a second one.
    dirs_.insert_or_assign(dir, std::move(cleanup));
  }
  void drop(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    dirs_.erase(dir);
  }

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, platform::InterruptCleanup> dirs_;
};

}  // namespace

boost::asio::awaitable<common::Result<std::filesystem::path>> make_work_dir(
    std::string prefix, std::vector<std::string> subdirs) {
  auto make = [prefix = std::move(prefix),
               subdirs = std::move(subdirs)]() -> common::Result<std::filesystem::path> {
    QM_TRY(std::filesystem::path dir, platform::create_temp_dir(prefix));
    for (const std::string& sub : subdirs) {
      // When a subdirectory fails, the half-made directory is removed and that subdirectory's
      // error is returned; such a directory is never registered.
      if (common::Status made = platform::create_dir_all(dir / sub); !made) {
        (void)platform::remove_dir_all(dir);
        return std::move(made).error();
      }
    }
    WorkDirsOnInterrupt::get().add(dir);
    return dir;
  };
  co_return co_await spawn_blocking(std::move(make));
}

boost::asio::awaitable<void> remove_work_dir(std::filesystem::path dir) {
  auto remove = [dir = std::move(dir)] {
    (void)platform::remove_dir_all(dir);
    // The entry is dropped only after removal, so an interrupt that arrives during removal still
    // finds the cleanup in place.
    WorkDirsOnInterrupt::get().drop(dir);
  };
  (void)co_await spawn_blocking(std::move(remove));
}

boost::asio::awaitable<common::Status> make_exports_dir() {
  auto make = [] { return platform::create_dir_all(std::filesystem::path(kExportsDir)); };
  co_return co_await spawn_blocking(std::move(make));
}

std::filesystem::path export_output_path(const std::string& name) {
  return std::filesystem::path(kExportsDir) / name;
}

std::string path_text(const std::filesystem::path& path) {
  return common::utf8_lossy(path.native());
}

}  // namespace server::exports
