#pragma once
// Writing a player package (.qmpkg): a zip archive of the scene files'
// animation JSON ("scenes/s0.json", ...), a copy of every image file the
// animations reference ("images/0.png", ...) and the manifest
// "qmpackage.json" (see package_config.hpp), in that entry order.
//
// The package replaces `out_path` only once it is complete: it is written
// under a hidden name in the same directory and renamed over the target at
// the end, so a failed write leaves a previous package as it was and no
// partial file behind. `replace` says how the name is treated (a link
// followed or replaced itself).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.hpp"
#include "platform/file_io.hpp"

namespace package {

// Synchronous; run it off any event loop. Relative image paths of the
// animations are read relative to the process's current directory. Errors:
// "creating OUT: <system text>"; a scene file's read error as it is
// ("stream did not contain valid UTF-8" for text that is not UTF-8); the
// parser's message for a scene that is no animation; "reading image
// ./PATH: <system text>" for an image file; the archive writer's or the
// file system's text otherwise.
common::Status write_package(const std::vector<std::filesystem::path>& scene_paths, std::uint32_t fps,
                             const std::filesystem::path& out_path,
                             const platform::ReplaceOptions& replace = {});

}  // namespace package
