#include "package/temp_dir_guard.hpp"

#include "platform/temp_dir.hpp"

namespace package {

TempDirGuard& TempDirGuard::operator=(TempDirGuard&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDirGuard::remove() noexcept {
  if (path_.empty()) return;
  try {
    (void)platform::remove_dir_all(path_);
  } catch (...) {
    // Nothing else removes it; a directory left behind is all that is lost.
  }
  path_.clear();
}

}  // namespace package
