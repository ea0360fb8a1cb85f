#pragma once
// Whole-file reads and writes with the system's error texts
// ("No such file or directory (os error 2)"). Descriptors are close-on-exec.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace platform {

// The bytes of the file at `path`.
common::Result<std::string> read_file(const std::filesystem::path& path);

// Creates the file or replaces its whole content with `bytes` (mode 0666
// before the umask).
common::Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
