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

// Replaces the file at `path` with `bytes` as a whole or not at all: the
// bytes go to a new hidden file beside it, which is synced and then renamed
// over it, so a failure leaves any previous file untouched (and no partial
// file behind). A symbolic link is followed: the file it names is replaced.
// The new file keeps the mode of the one it replaces; a new one gets 0666
// less the umask.
common::Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
