#include "package/image_paths.hpp"

#include <vector>

namespace package {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The components of `path` split at both separators, without empty ones and
// without "." after the first component.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (is_separator(path[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < path.size() && !is_separator(path[j])) ++j;
    const std::string_view c = path.substr(i, j - i);
    // Only a "." at the very start of the path stands for something.
    if (c != "." || (i == 0 && out.empty())) out.push_back(c);
    i = j;
  }
  return out;
}

}  // namespace

std::filesystem::path resolve_image_path(std::string_view path) {
  return std::filesystem::path(".") / std::filesystem::path(std::string(path));
}

std::string lexical_path_key(std::string_view resolved) {
  std::string key;
  if (!resolved.empty() && resolved.front() == '/') key = "/";
  // Each component with its length in front, so that no text inside one can
  // pass for a boundary.
  for (std::string_view c : components(resolved)) {
    key += std::to_string(c.size());
    key += ':';
    key.append(c);
  }
  return key;
}

std::optional<std::string> image_extension(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view name = parts.back();
  if (name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string image_entry_name(std::uint32_t number, std::string_view path) {
  std::string name = "images/" + std::to_string(number);
  if (std::optional<std::string> ext = image_extension(path)) {
    name += '.';
    name += *ext;
  }
  return name;
}

}  // namespace package
