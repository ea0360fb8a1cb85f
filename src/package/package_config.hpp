#pragma once
// The manifest of a player package, the entry "qmpackage.json": the scene
// entries in play order, the frame rate, and under which entry each image
// path of the scenes was stored.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace package {

inline constexpr std::string_view kManifestEntry = "qmpackage.json";

struct PackageConfig {
  std::vector<std::string> scenes;  // scene entry names, in play order
  std::uint32_t fps = 0;
  // Each image path as the animations hold it (the decoded JSON string) to
  // the image entry holding a copy of the file.
  std::map<std::string, std::string> image_map;
};

// Compact JSON, members "scenes", "fps", "image_map" in that order; strings
// escape only what JSON requires ("/" and non-ASCII text stay as they are).
std::string write_package_config(const PackageConfig& config);

// Reads the manifest: an object with the three members in any order (others
// skipped; a member twice or a missing one is an error) or an array of
// exactly the three values in order. Errors are the JSON reader's, with
// "struct PackageConfig" as the expectation of the whole.
common::Result<PackageConfig> parse_package_config(std::string_view text);

}  // namespace package
