#pragma once
// Paths that the editor sends, relative to the project directory (the
// process's current directory while serving). The rule is lexical: "\" is a
// separator as well as "/" (and is turned into "/" before use), a leading
// "/" makes a path absolute, and a ".." component anywhere puts it outside
// the project, even where it would lead back in. A NUL byte would cut the
// path short at the system call, so it is refused too. "." components and
// an empty path pass.

#include <optional>
#include <string>
#include <string_view>

namespace server {

// `raw` with "/" separators, or none when it breaks the rule.
std::optional<std::string> project_path(std::string_view raw);

// The path of a new item `name` in the directory `dir` ("" or "." for the
// project directory), as "./dir/name"; none when `name` is empty, ".", ".."
// or holds a separator, or when the joined path breaks the rule.
std::optional<std::string> safe_join(std::string_view dir, std::string_view name);

// The parts of a path that passed the rule: its last normal component and
// the directory before it ("." when there is none). "a/./b/" gives "a" and
// "b"; a path of "." components only, or an empty one, has no name.
struct PathSplit {
  std::string parent;
  std::string name;
};
std::optional<PathSplit> split_last_component(std::string_view path);

}  // namespace server
