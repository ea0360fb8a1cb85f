#pragma once
// GET /ls: the project's file tree in one JSON array, six levels deep,
// directories first, every entry whose name begins with "." left out with
// everything below it. Links are never followed: a link to a directory is
// listed as a file. Names that are not UTF-8 are shown with U+FFFD in place
// of each ill-formed sequence. Nothing here fails: an unlistable directory
// lists as empty, an unreadable entry is skipped.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/service/app_state.hpp"

namespace server {

struct FileNode {
  std::string name;  // the entry's own name, as UTF-8
  bool is_dir = false;
  std::optional<std::vector<FileNode>> children;  // every directory has a list, nothing else

  // {"name":…,"is_dir":…,"children":[…]}, "children" only when present.
  void serialize(common::JsonWriter& w) const;
};

inline constexpr unsigned kProjectTreeDepth = 6;

// The sorted entries of `dir`, `depth` levels down: 0 lists nothing, and a
// directory on the last level carries an empty list.
std::vector<FileNode> read_dir_tree(const std::string& dir, unsigned depth);

// Directories first; then the names byte by byte ("B" before "a"), the
// shorter first when one is a prefix of the other.
bool compare_file_nodes(const FileNode& a, const FileNode& b);

void serialize_file_nodes(const std::vector<FileNode>& nodes, common::JsonWriter& w);

// 200 "application/json" with the tree of "."; an empty array when the walk
// itself fails.
boost::asio::awaitable<http::Response> ls_handler(AppState state, http::Request& req);

}  // namespace server
