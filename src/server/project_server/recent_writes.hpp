#pragma once
// The editor's own saves, kept for a moment so that the file watcher does
// not report them back to it: PUT /file records each save (and its hidden
// file) before it writes, the watcher asks before it broadcasts a path. The
// record lives in the project server's state (app_state.hpp), which holds it
// under its lock; this is the rule itself.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

namespace server {

// Saved files and the monotonic time of their save, keyed by the saved
// file's parent directory in canonical form joined with its name.
using RecentWrites = std::map<std::filesystem::path, std::chrono::steady_clock::time_point>;

// A recorded save keeps the watcher silent about that path for this long.
inline constexpr std::chrono::seconds kEchoWindow{2};

// The key under which a save of `path` (a path that passed the project path
// rule) is recorded: the canonical form of its directory joined with its
// name. None when the directory does not resolve or the path has no name;
// nothing is recorded then.
std::optional<std::filesystem::path> recent_write_key(std::string_view path);

// The key a watch event's path that no longer resolves is looked up under:
// a save's hidden file is renamed away before its events arrive, so it is
// looked up as saves are recorded, by its directory's canonical path joined
// with its name; `path` as it is when the directory does not resolve
// either. (A path that resolves is looked up by its canonical form.)
std::filesystem::path gone_file_key(const std::filesystem::path& path);

// Removes from `writes` every save 2 seconds old or older at `now` (one
// recorded after `now` stays), then tells whether `path` is still there.
bool purge_and_find(RecentWrites& writes, const std::filesystem::path& path,
                    std::chrono::steady_clock::time_point now);

}  // namespace server
