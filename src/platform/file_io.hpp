#pragma once
// Whole-file reads and writes, and directory creation, with the system's
// error texts ("No such file or directory (os error 2)"). Descriptors are
// close-on-exec.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace platform {

// The bytes of the file at `path`.
common::Result<std::string> read_file(const std::filesystem::path& path);

// Creates the file or replaces its whole content with `bytes` (mode 0666
// before the umask). A regular file that cannot be written completely is
// removed, so that no cut-short file stands under the name (the old content
// is gone either way).
common::Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file at `path` with `bytes` as a whole or not at all: the
// bytes go to a new hidden file beside it, which is synced and then renamed
// over it, so a failure leaves any previous file untouched (and no partial
// file behind). A symbolic link is followed: the file it names is replaced.
// The new file keeps the mode of the one it replaces; a new one gets 0666
// less the umask.
common::Status replace_file(const std::filesystem::path& path, std::string_view bytes);

enum class NewFile { Created, AlreadyExists };
// Creates the file at `path` exclusively (never through an existing name or
// a dangling link: those are `AlreadyExists`) and writes `bytes` into it. A
// file that cannot be written completely is removed again.
common::Result<NewFile> create_new_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the directory `path` and every missing parent (0777 less the
// umask); an existing directory is fine, an empty path needs nothing. The
// error is the system's text for the step that failed.
common::Status create_dir_all(const std::filesystem::path& path);

}  // namespace platform
