/*
 * Finds and classifies font files on disk. walk_font_dir lists every non-directory entry under a
 * root. is_font_collection_file and is_svg_font_file pick from those by the extension that
 * file_extension cuts from the last path component. same_dir_path compares directory names
 * component by component.
 */
#include "renderer_core/text/font_dirs.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "common/utf8.hpp"
#include "platform/file_io.hpp"

namespace renderer_core {

namespace {

// Splits on '/' and '\' and drops empty components. An absolute path starts with a "/" component,
// and "." is kept only as the first component of a relative path. Example: "a//./b/" gives
// ["a","b"], "./a" gives [".","a"] and "/./a" gives ["/","a"].
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  if (!p.empty() && is_sep(p.front())) out.emplace_back("/");
  std::size_t i = 0;
  bool first = true;
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    std::size_t start = i;
    while (i < p.size() && !is_sep(p[i])) ++i;
    // Reached only when nothing but separators is left, so a trailing separator adds no empty
    // component.
    if (i == start) break;
    std::string_view c = p.substr(start, i - start);
    // A "." only counts as the very first component of a relative path.
    if (c == "." && !(first && out.empty())) {
      first = false;
      continue;
    }
    first = false;
    out.push_back(c);
  }
  return out;
}

// Lowers ASCII letters only, so the listed names must be lower case; other bytes are compared
// unchanged.
bool ascii_lower_in(std::string_view ext, std::initializer_list<std::string_view> list) {
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(list.begin(), list.end(), lower) != list.end();
}

}  // namespace

std::string display_path(const std::filesystem::path& p) {
  return common::utf8_lossy(p.native());
}

bool same_dir_path(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

bool file_extension(const std::filesystem::path& file, std::string& out) {
  const std::string& native = file.native();
  // Only '/' ends the directory part, so "a.b/c" gives the name "c" and no extension. A name
  // ending in '.' yields true with an empty extension, which neither list accepts.
  std::size_t slash = native.find_last_of('/');
  std::string_view name =
      slash == std::string::npos ? std::string_view(native) : std::string_view(native).substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  out.assign(name.substr(dot + 1));
  return true;
}

bool is_font_collection_file(const std::filesystem::path& file) {
  std::string ext;
  if (!file_extension(file, ext) || !common::is_valid_utf8(ext)) return false;
  return ascii_lower_in(ext, {"ttf", "otf", "ttc", "otc", "woff", "woff2"});
}

bool is_svg_font_file(const std::filesystem::path& file) {
  std::string ext;
  if (!file_extension(file, ext)) return false;
  static constexpr std::array<std::string_view, 8> kAccepted{"ttf", "ttc", "otf", "otc",
                                                             "TTF", "TTC", "OTF", "OTC"};
  // Case-sensitive: "Ttf" matches neither row.
  return std::find(kAccepted.begin(), kAccepted.end(), ext) != kAccepted.end();
}

bool can_list_dir(const std::filesystem::path& dir) {
  if (platform::has_nul(dir.native())) return false;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}

std::vector<std::filesystem::path> walk_font_dir(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> result;
  if (platform::has_nul(dir.native())) return result;
  std::vector<std::filesystem::path> stack{dir};
  std::set<std::pair<dev_t, ino_t>> seen;
  while (!stack.empty()) {
    std::filesystem::path p = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    // stat follows links, so a directory reached through a link has the device and inode of the
    // real one and is skipped the second time. When stat fails, the path is still tried as a
    // directory, just untracked.
    if (::stat(p.c_str(), &st) == 0 && !seen.emplace(st.st_dev, st.st_ino).second) continue;
    DIR* d = ::opendir(p.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      std::filesystem::path entry = p / std::string(name);
      struct stat est {};
      // Anything that is not a directory goes to the result, including an entry whose stat fails,
      // such as a dangling link.
      if (::stat(entry.c_str(), &est) == 0 && S_ISDIR(est.st_mode)) {
        stack.push_back(std::move(entry));
      } else {
        result.push_back(std::move(entry));
      }
    }
    ::closedir(d);
  }
  return result;
}

}  // namespace renderer_core
