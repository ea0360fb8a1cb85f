#pragma once
// Private temporary directories and files. The system temporary directory is
// shared by every user of the machine, so a name is never reused: creation is
// exclusive (mkdir, O_EXCL), and when the name exists already, whoever made
// it, a counter is appended ("-1", "-2", …) until a free name is found. Two
// jobs started in the same millisecond therefore never share a directory,
// and nobody can plant a directory or link for us to write into.
//
// Every temporary directory of the system (renders, exports, live runs, the
// player) is made by `create_temp_dir`, so they all follow these rules:
//
//   auto dir = platform::create_temp_dir("quillmote-job-");   // /tmp/quillmote-job-1712345678901
//   ...
//   platform::remove_dir_all(*dir);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path system_temp_dir();

// Milliseconds since 1970-01-01 00:00:00 UTC; 0 when the clock is earlier.
std::uint64_t unix_millis_now();

// Creates the directory `parent`/`name` (or `name`-N) with mode 0700 and
// returns its path. `parent` must exist.
common::Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent,
                                                        std::string_view name);

// Where `create_temp_dir(prefix)` makes its directory at this moment, before
// any counter: system_temp_dir() joined with `prefix` and unix_millis_now()
// in decimal.
std::filesystem::path temp_dir_path(std::string_view prefix);

// Creates the missing parents of `path` (as create_dir_all does), then `path`
// itself, or `path`-N when the name is taken, with mode 0700; returns the
// path made. The error is the system's text for the step that failed.
common::Result<std::filesystem::path> create_private_dir(const std::filesystem::path& path);

// `create_private_dir(temp_dir_path(prefix))`.
common::Result<std::filesystem::path> create_temp_dir(std::string_view prefix);

struct UniqueFile {
  std::filesystem::path path;
  UniqueFd fd;  // open for reading and writing, close-on-exec
};

// Creates the file `parent`/`stem` + `suffix` (or `stem`-N + `suffix`, N at
// most 5 digits) with mode 0600. `before_create`, when set, is told each
// path just before the file is made under it.
common::Result<UniqueFile> create_unique_file(
    const std::filesystem::path& parent, std::string_view stem, std::string_view suffix,
    const std::function<void(const std::filesystem::path&)>& before_create = {});

// Removes `path` with everything below it (links are removed, not followed).
// A path that does not exist is not an error.
common::Status remove_dir_all(const std::filesystem::path& path);

}  // namespace platform
