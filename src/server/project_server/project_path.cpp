/*
 * Paths from the editor are checked and built here. project_path is the one test. safe_join
 * applies it to the directory alone, then to the joined path. split_last_component takes apart a
 * path that passed it.
 */
#include "server/project_server/project_path.hpp"

#include <vector>

namespace server {

namespace {

// The components between "/" separators, empty ones included.
template <class F>
void for_each_component(std::string_view path, F&& visit) {
  for (;;) {
    // With no slash left, substr(0, npos) yields the rest, so the last component is visited once;
    // "a//b" visits "a", "", "b", and an empty path visits one empty component.
    const std::size_t slash = path.find('/');
    visit(path.substr(0, slash));
    if (slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<std::string> project_path(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return std::nullopt;
  std::string path(raw);
  for (char& c : path) {
    // Backslashes become "/" before the leading-slash test, so "\x" is refused as absolute.
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.front() == '/') return std::nullopt;
  bool outside = false;
  for_each_component(path, [&](std::string_view part) { outside = outside || part == ".."; });
  if (outside) return std::nullopt;
  return path;
}

std::optional<std::string> safe_join(std::string_view dir, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
    return std::nullopt;
  }
  // A `dir` that is absolute would take the place of the base rather than
  // extend it, so it is checked on its own first.
  std::optional<std::string> base = project_path(dir);
  if (!base) return std::nullopt;
  std::string candidate = ".";
  // An empty or "." base adds nothing: dir "" with name "n" gives "./n", while dir "src" gives
  // "./src/n".
  if (!base->empty() && *base != ".") {
    candidate += '/';
    candidate += *base;
  }
  candidate += '/';
  candidate += name;
  return project_path(candidate);
}

std::optional<PathSplit> split_last_component(std::string_view path) {
  std::vector<std::string_view> parts;
  for_each_component(path, [&](std::string_view part) {
    if (!part.empty() && part != ".") parts.push_back(part);
  });
  if (parts.empty()) return std::nullopt;
  const std::string_view name = parts.back();
  parts.pop_back();
  std::string parent;
  for (std::string_view part : parts) {
    if (!parent.empty()) parent.push_back('/');
    parent.append(part);
  }
  if (parent.empty()) parent.push_back('.');
  return PathSplit{std::move(parent), std::string(name)};
}

}  // namespace server
