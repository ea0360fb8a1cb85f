#pragma once
// The editor's static web files, served outside the token check to any
// request whose path matches no route: GET and HEAD only (else 405), a
// directory answers with its "index.html", the content type follows the
// file's extension, and everything that names no servable file is 404 with
// an empty body. Only a regular file whose canonical path lies under the
// canonical web directory is served: the decoded path may hold no NUL, no
// "\" and no ".." segment, and links that lead out of the web directory are
// refused. No redirects, ranges, caching headers or precompressed variants.
// The file work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "server/service/http.hpp"

namespace server {

// Files up to this size go out from memory; larger ones are streamed.
inline constexpr std::uint64_t kStaticInlineLimit = 1024 * 1024;

struct StaticFiles {
  std::filesystem::path root;  // canonical
};

// The canonical path of the regular file that `request_path` (as sent,
// percent-encoded, without the query) names under `root`, or none.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root,
                                                         std::string_view request_path);

// The content type for a file name's extension (any letter case);
// "application/octet-stream" for names it does not know.
std::string_view content_type_for(const std::filesystem::path& file);

boost::asio::awaitable<http::Response> serve_static(std::shared_ptr<const StaticFiles> files,
                                                    http::Request& req);

}  // namespace server
