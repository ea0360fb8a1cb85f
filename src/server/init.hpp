#pragma once
// `init`: a new project skeleton (quillmote.toml, prologue.py,
// scenes/scene1.qmpy, sequences/sequence1.qmsq) in a directory. Existing
// folders are reused and files that exist are never touched.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

namespace server {

// Prints its progress; on a failure prints the error and ends the process
// with status 1. Returns when the project is complete.
boost::asio::awaitable<void> init_project(std::filesystem::path directory);

// `dir` and `name` joined by "/" unless `dir` is empty or ends with one.
std::string join_for_display(const std::filesystem::path& dir, std::string_view name);

}  // namespace server
