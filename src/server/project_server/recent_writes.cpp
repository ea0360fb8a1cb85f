/*
 * Builds the keys that saves are recorded and looked up under, and ages out old saves before each
 * lookup.
 */
#include "server/project_server/recent_writes.hpp"

#include <system_error>

#include "server/project_server/project_path.hpp"

namespace server {

std::optional<std::filesystem::path> recent_write_key(std::string_view path) {
  std::optional<PathSplit> split = split_last_component(path);
  if (!split) return std::nullopt;
  std::error_code ec;
  // Only the parent is resolved, since the file itself may not exist yet; a parent "." becomes the
  // current directory's absolute path.
  std::filesystem::path dir = std::filesystem::canonical(split->parent, ec);
  if (ec) return std::nullopt;
  return dir / split->name;
}

std::filesystem::path gone_file_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(path.parent_path(), ec);
  if (ec) return path;
  return dir / path.filename();
}

bool purge_and_find(RecentWrites& writes, const std::filesystem::path& path,
                    std::chrono::steady_clock::time_point now) {
  for (auto it = writes.begin(); it != writes.end();) {
    // A save stamped t is dropped once now reaches t+2s; one stamped after now stays.
    if (it->second <= now && now - it->second >= kEchoWindow) {
      it = writes.erase(it);
    } else {
      ++it;
    }
  }
  return writes.count(path) != 0;
}

}  // namespace server
