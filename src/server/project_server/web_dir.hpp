#pragma once
// Where the editor's static web files are: QUILLMOTE_WEB_DIST when it is set
// and valid UTF-8, else the directory fixed when the program was built (the
// repository's web/dist). A relative value resolves against the current
// directory, which is the project directory once `open` serves.

#include <filesystem>

#include "common/result.hpp"

namespace server {

inline constexpr const char* kWebDistVar = "QUILLMOTE_WEB_DIST";

std::filesystem::path configured_web_dir();

// The canonical absolute form of `configured`; the error is
// "could not resolve web/dist (PATH): REASON".
common::Result<std::filesystem::path> resolve_web_dir(const std::filesystem::path& configured);

}  // namespace server
