#pragma once
// Owns a directory that must not outlive its user: the player's private
// extraction directory.

#include <filesystem>
#include <utility>

namespace package {

class TempDirGuard {
 public:
  TempDirGuard() = default;
  explicit TempDirGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempDirGuard(TempDirGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDirGuard& operator=(TempDirGuard&& other) noexcept;
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  // Removes the directory with everything in it; a failure is ignored.
  ~TempDirGuard() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Removes the directory now (as the destructor would).
  void remove() noexcept;

 private:
  std::filesystem::path path_;
};

}  // namespace package
