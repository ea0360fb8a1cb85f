#pragma once
// Font directories on disk: the walk that finds their files, the rules that
// pick font files by extension, and path equality for directories that were
// already loaded.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace renderer_core {

// Depth-first walk with an explicit stack: a directory's own entries come
// before those of its subdirectories, and of those the one listed last is
// walked first. Links are followed; a directory reached twice (a link cycle)
// is walked once. Unlistable directories are skipped silently.
std::vector<std::filesystem::path> walk_font_dir(const std::filesystem::path& dir);

// True when `dir` can be opened for listing right now (never for a name
// holding NUL).
bool can_list_dir(const std::filesystem::path& dir);

// Component-wise equality as directories are compared when loading: both '/'
// and '\' separate, repeated and trailing separators and "." components after
// the first do not matter; letter case, a leading "." and relative against
// absolute form do.
bool same_dir_path(std::string_view a, std::string_view b);

// The text after the last '.' of the file name; none when the only '.' is the
// name's first character (or there is none). Returns false when there is no
// extension.
bool file_extension(const std::filesystem::path& file, std::string& out);

// Files offered to the font collection: ttf, otf, ttc, otc, woff, woff2 in any
// letter case (the extension must be valid UTF-8).
bool is_font_collection_file(const std::filesystem::path& file);

// Files the SVG font database takes: ttf, ttc, otf, otc, all lower or all
// upper case.
bool is_svg_font_file(const std::filesystem::path& file);

// A path for messages: bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& p);

}  // namespace renderer_core
