#include "server/project_server/project_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_writer.hpp"
#include "common/utf8.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Whether the entry itself is a directory (a link never is); none when its
// type cannot be read.
std::optional<bool> entry_is_dir(DIR* dir, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

struct FileNode {
  std::string name;  // the entry's own name, as UTF-8
  bool is_dir = false;
  std::optional<std::vector<FileNode>> children;  // every directory has a list, nothing else

  // {"name":…,"is_dir":…,"children":[…]}, "children" only when present.
  void serialize(common::JsonWriter& w) const;
};

constexpr unsigned kProjectTreeDepth = 6;

void serialize_file_nodes(const std::vector<FileNode>& nodes, common::JsonWriter& w) {
  w.begin_array();
  for (const FileNode& node : nodes) node.serialize(w);
  w.end_array();
}

void FileNode::serialize(common::JsonWriter& w) const {
  w.begin_object().field("name", std::string_view(name)).field("is_dir", is_dir);
  if (children) {
    w.key("children");
    serialize_file_nodes(*children, w);
  }
  w.end_object();
}

// Directories first; then the names byte by byte ("B" before "a"), the
// shorter first when one is a prefix of the other.
bool compare_file_nodes(const FileNode& a, const FileNode& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  return a.name < b.name;  // char_traits<char> compares as unsigned bytes
}

// The sorted entries of `dir`, `depth` levels down: 0 lists nothing, and a
// directory on the last level carries an empty list.
std::vector<FileNode> read_dir_tree(const std::string& dir, unsigned depth) {
  std::vector<FileNode> nodes;
  if (depth == 0) return nodes;
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return nodes;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view raw(entry->d_name);
    if (raw.empty() || raw.front() == '.') continue;  // also "." and ".."
    const std::optional<bool> is_dir = entry_is_dir(listing.get(), entry);
    if (!is_dir) continue;
    FileNode node;
    node.name = common::utf8_lossy(raw);
    node.is_dir = *is_dir;
    if (node.is_dir) node.children = read_dir_tree(dir + "/" + std::string(raw), depth - 1);
    nodes.push_back(std::move(node));
  }
  std::stable_sort(nodes.begin(), nodes.end(), compare_file_nodes);
  return nodes;
}

}  // namespace

boost::asio::awaitable<http::Response> ls_handler(AppState, http::Request&) {
  auto job = [] {
    std::string out;
    common::JsonWriter w(out);
    serialize_file_nodes(read_dir_tree(".", kProjectTreeDepth), w);
    return out;
  };
  common::Result<std::string> listing = co_await spawn_blocking(std::move(job));
  co_return http::Response::json(200, listing ? std::move(listing).value() : std::string("[]"));
}

}  // namespace server
