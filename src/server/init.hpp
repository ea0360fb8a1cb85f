#pragma once
// `init`: a new project skeleton (quillmote.toml, prologue.py,
// scenes/scene1.qmpy, sequences/sequence1.qmsq) in a directory. Existing
// folders are reused and files that exist are never touched.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace server {

// Prints its progress; on a failure prints the error and ends the process
// with status 1. Returns when the project is complete.
boost::asio::awaitable<void> init_project(std::filesystem::path directory);

// `dir` and `name` joined by "/" unless `dir` is empty or ends with one.
std::string join_for_display(const std::filesystem::path& dir, std::string_view name);

// Creates `path` and its missing parents; an existing directory is fine.
// The error is the system's text for the failing step.
common::Status create_dir_all(const std::string& path);

enum class NewFile { Created, AlreadyExists };
// Creates `path` exclusively (never through an existing name or a dangling
// link) and writes `content`. A file that cannot be written completely is
// removed again.
common::Result<NewFile> write_new_file(const std::string& path, std::string_view content);

}  // namespace server
