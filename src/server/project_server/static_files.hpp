#pragma once
// The editor's static web files, served outside the token check to any
// request whose path matches no route: GET and HEAD only (else 405), a
// directory answers with its "index.html", the content type follows the
// requested name's extension, and everything that names no servable file is
// 404 with an empty body. Only a regular file inside the web directory is
// served: the decoded path may hold no NUL, no "\" and no ".." segment, and
// a link whose resolution leaves the web directory, even for a moment, is
// refused (the kernel resolves the path beneath the directory). No
// redirects, ranges, caching headers or precompressed variants.
//
// The file work runs on a small blocking pool of the static files' own: the
// runtime's pool starts a thread for every request that finds none idle and
// wakes one for each job, which under many concurrent requests costs more
// than the lookup itself (16 000 against 83 000 requests/s measured with 50
// connections).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/unique_fd.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/runtime/blocking_pool.hpp"

namespace server {

// Files up to this size go out from memory; larger ones are streamed.
inline constexpr std::uint64_t kStaticInlineLimit = 1024 * 1024;
// Threads of the static files' blocking pool.
inline constexpr std::size_t kStaticFileThreads = 4;

struct StaticFiles {
  std::filesystem::path root;  // canonical
  platform::UniqueFd root_fd;  // the directory, held open (O_PATH)
  // Let the kernel resolve beneath `root_fd` (openat2); without it (an old
  // kernel), the canonical path must lie under `root`, which refuses the
  // same escapes but lets a link out and back in through.
  bool beneath = true;
  std::shared_ptr<BlockingPool> pool;  // for the file work of `serve_static`

  // Opens the (canonical) web directory; fails with the system's text.
  static common::Result<StaticFiles> open(std::filesystem::path root);
};

// The path below the web directory that a request path (as sent,
// percent-encoded, without the query) names: its segments joined by "/",
// without empty and "." segments, a trailing "/" kept; "" for the directory
// itself. None for a path that does not begin with "/" or whose decoded form
// holds NUL, "\" or a ".." segment.
std::optional<std::string> static_relative_path(std::string_view request_path);

struct StaticFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
  std::string_view content_type;
};

// Opens the regular file that a request path names (a directory's
// index.html), or none.
std::optional<StaticFile> open_static_file(const StaticFiles& files, std::string_view request_path);

// The content type for a file name's extension (any letter case);
// "application/octet-stream" for names it does not know.
std::string_view content_type_for(const std::filesystem::path& file);

boost::asio::awaitable<http::Response> serve_static(std::shared_ptr<const StaticFiles> files,
                                                    http::Request& req);

}  // namespace server
