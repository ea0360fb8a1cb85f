#pragma once
// What the batch commands are asked to do: plain values that the command
// line fills in and the render layer reads. Paths are taken verbatim (any
// bytes); lists keep their order, duplicates included.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server {

// (generic family, font name), e.g. ("sans-serif", "DejaVu Sans").
using FontAlias = std::pair<std::string, std::string>;

// The size every frame is fitted into, letterboxed on black.
struct TargetResolution {
  std::uint32_t width = 0;   // at least 1
  std::uint32_t height = 0;  // at least 1
  bool operator==(const TargetResolution&) const = default;
};

// `render-png`.
struct RenderPngOptions {
  std::filesystem::path json_path;
  std::filesystem::path output_dir;
  std::optional<std::uint64_t> threads;
  std::optional<std::vector<std::uint32_t>> frames;  // absent: every frame; never an empty list
  std::vector<std::filesystem::path> font_dirs;
  std::vector<FontAlias> font_aliases;
  std::optional<TargetResolution> target_resolution;
  bool write_scene_tree = false;  // frame{n}.json beside each frame{n}.png
};

// `render-video`.
struct RenderVideoOptions {
  std::filesystem::path json_path;
  std::filesystem::path output_file;
  std::optional<std::uint64_t> threads;
  std::vector<std::filesystem::path> font_dirs;
  std::vector<FontAlias> font_aliases;
  std::optional<TargetResolution> target_resolution;
  std::uint32_t fps = 24;
  std::string codec = "h264";
  std::uint32_t crf = 23;
};

// `render-pdf`.
struct RenderPdfOptions {
  std::filesystem::path json_path;
  std::filesystem::path output_file;
  std::optional<std::vector<std::uint32_t>> frames;
  std::vector<std::filesystem::path> font_dirs;
  std::vector<FontAlias> font_aliases;
};

}  // namespace server
