#pragma once
// Where an export works and where it delivers. Its working files go to a
// private directory under the system temporary directory, named by the
// route's prefix and the milliseconds since the epoch, made exclusively
// (mode 0700, "-N" appended when the name is taken), so that two exports
// started in the same millisecond never share one and nobody else can plant
// files in it. Outputs go to "exports" in the project directory (the working
// directory of the server).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/file_io.hpp"
#include "server/project/layout.hpp"

namespace server::exports {

using server::kExportsDir;

// How an export replaces its output file: a symbolic link under the output's
// name is replaced itself, never written through, so that an export never
// writes outside "exports" (a file the link names elsewhere stays as it
// was). The "exports" directory itself may be a link (a user may keep
// exports on another disk): that one is followed like any directory.
inline constexpr platform::ReplaceOptions kExportWrite{
    .follow_links = false, .sync = true, .temp_suffix = {}};

// Makes the working directory and its `subdirs`, on the blocking pool. The
// error is the system's text; a directory made before a later step failed is
// removed again. Until `remove_work_dir` it is removed on SIGINT or SIGTERM
// as well (platform/interrupt.hpp).
boost::asio::awaitable<common::Result<std::filesystem::path>> make_work_dir(
    std::string prefix, std::vector<std::string> subdirs = {});

// Removes the directory and everything in it, on the blocking pool; a
// failure is ignored.
boost::asio::awaitable<void> remove_work_dir(std::filesystem::path dir);

// Makes "exports" and its missing parents, on the blocking pool.
boost::asio::awaitable<common::Status> make_exports_dir();

// "exports" joined with the output name.
std::filesystem::path export_output_path(const std::string& name);

// A path as text for an answer, bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace server::exports
