#pragma once
// The output name of an export: the requested name trimmed of white space,
// refused when it could name anything but a file directly inside "exports",
// and completed with the route's extension.

#include <optional>
#include <string>
#include <string_view>

namespace server::exports {

inline constexpr std::string_view kInvalidFilename = "Invalid filename";

// `text` without the Unicode white space (the White_Space property) at
// either end. Bytes that are not UTF-8 are never white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The trimmed name, or none when it is empty or holds "/", "\", ".." or a
// NUL (which the system would read as the end of the name).
std::optional<std::string> apply_filename_rule(std::string_view requested);

// `name` itself when it ends with `extension` exactly (letter case counts),
// else `name` + `extension`.
std::string complete_extension(std::string name, std::string_view extension);

}  // namespace server::exports
