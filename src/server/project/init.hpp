#pragma once
// `init`: a new project skeleton (quillmote.toml, prologue.py,
// scenes/scene1.qmpy, sequences/sequence1.qmsq) in a directory. Existing
// folders are reused and files that exist are never touched.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace server {

// Prints its progress and returns when the project is complete; the error
// is "failed to create …" for the folder or file that could not be made.
boost::asio::awaitable<common::Status> init_project(std::filesystem::path directory);

// The styled line that `init` shows for its error.
std::string init_error_line(std::string_view message);

}  // namespace server
