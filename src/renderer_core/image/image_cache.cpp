#include "renderer_core/image/image_cache.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/image/image_decode.hpp"
#include "renderer_core/image/image_limits.hpp"
#include "renderer_core/image/openraster.hpp"
#include "renderer_core/image/svg_fonts.hpp"
#include "renderer_core/image/svg_layers.hpp"

namespace renderer_core {

namespace detail {
void (*g_before_image_insert)() = nullptr;
}  // namespace detail

namespace {

constexpr const char* kTarget = "renderer_core::image_cache";

// Looked up by string_view, so that a hit (every image node of every frame)
// copies no path.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

struct ImageCache {
  std::mutex mutex;
  std::unordered_map<std::string, ImageRef, KeyHash, std::equal_to<>> map;
  // Bumped by every clear; a load stores its entry only when the generation
  // it started in is still current.
  std::uint64_t generation = 0;
};

ImageCache& image_cache() {
  // Never destroyed: threads may still load while the process exits.
  static ImageCache* cache = new ImageCache();
  return *cache;
}

struct Lookup {
  ImageRef entry;
  std::uint64_t generation = 0;
};

Lookup image_cache_get(std::string_view key) {
  ImageCache& c = image_cache();
  std::lock_guard lock(c.mutex);
  Lookup out;
  out.generation = c.generation;
  if (auto it = c.map.find(key); it != c.map.end()) out.entry = it->second;
  return out;
}

ImageRef image_cache_insert(std::string key, ImageRef entry, std::uint64_t generation) {
  if (detail::g_before_image_insert) detail::g_before_image_insert();
  ImageCache& c = image_cache();
  ImageRef released;  // an entry replaced under the key is let go outside the lock
  {
    std::lock_guard lock(c.mutex);
    if (c.generation != generation) return entry;
    auto [it, inserted] = c.map.try_emplace(std::move(key), entry);
    if (!inserted) {
      released = std::move(it->second);
      it->second = entry;
    }
  }
  return entry;
}

std::shared_ptr<ImageEntry> load_svg(std::span<const std::uint8_t> bytes) {
  SvgFontConfig fonts = current_svg_font_config();
  auto source = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  auto drawing = SvgDrawing::parse(*source, std::move(fonts));
  if (!drawing.ok()) return nullptr;
  auto entry = std::make_shared<ImageEntry>();
  entry->width = (*drawing)->width();
  entry->height = (*drawing)->height();
  entry->layer_labels = std::make_shared<const LayerNames>(svg_layer_labels(*source));
  entry->content = image_content::Svg{std::move(*drawing), std::move(source)};
  return entry;
}

std::shared_ptr<ImageEntry> load_raster(std::span<const std::uint8_t> bytes) {
  auto pixmap = decode_picture(bytes);
  if (!pixmap) return nullptr;
  auto entry = std::make_shared<ImageEntry>();
  entry->width = static_cast<float>(pixmap->width);
  entry->height = static_cast<float>(pixmap->height);
  entry->content = image_content::Raster{std::move(*pixmap)};
  return entry;
}

enum class Kind { None, Svg, Raster, OpenRaster };

Kind kind_of(std::string_view ext) {
  if (ext == "svg" || ext == "svgz") return Kind::Svg;
  if (ext == "png" || ext == "jpg" || ext == "jpeg") return Kind::Raster;
  if (ext == "ora") return Kind::OpenRaster;
  return Kind::None;
}

}  // namespace

std::string image_extension(std::string_view path) {
  // The file name is the last component; trailing separators and "."
  // components do not count as one.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  // "\" separates too, as it does in paths written on Windows.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!common::is_valid_utf8(ext)) return {};
  std::string out(ext);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ImageRef decode_image_file(std::string_view extension, std::span<const std::uint8_t> bytes) {
  switch (kind_of(extension)) {
    case Kind::Svg:
      return load_svg(bytes);
    case Kind::Raster:
      return load_raster(bytes);
    case Kind::OpenRaster:
      return load_openraster(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    case Kind::None:
      break;
  }
  return nullptr;
}

ImageRef load_image(std::string_view path) {
  // No file has such a name, and a NUL would let the path stand for a layer's
  // key below.
  if (platform::has_nul(path)) return nullptr;
  Lookup hit = image_cache_get(path);
  if (hit.entry) return hit.entry;
  // The extension decides before anything is read, so an unsupported path
  // (a device, a huge file) is never opened.
  const std::string ext = image_extension(path);
  const Kind kind = kind_of(ext);
  if (kind == Kind::None) return nullptr;
  // Anything but a regular file of at most the size limit is no picture.
  auto bytes = platform::read_regular_file<std::vector<std::uint8_t>>(path, kMaxImageFileBytes);
  if (!bytes) return nullptr;
  ImageRef entry;
  if (kind == Kind::OpenRaster) {
    entry = load_openraster(std::move(*bytes));
  } else {
    entry = decode_image_file(ext, *bytes);
  }
  if (!entry) return nullptr;
  return image_cache_insert(std::string(path), std::move(entry), hit.generation);
}

ImageRef load_svg_layer(std::string_view path, std::string_view layer) {
  if (platform::has_nul(path)) return nullptr;
  std::string key;
  key.reserve(path.size() + 1 + layer.size());
  key.append(path).push_back('\0');
  key.append(layer);
  Lookup hit = image_cache_get(key);
  if (hit.entry) return hit.entry;
  ImageRef base = load_image(path);
  if (!base) return nullptr;
  const auto* svg = std::get_if<image_content::Svg>(&base->content);
  if (!svg) return nullptr;
  auto source =
      std::make_shared<const std::vector<std::uint8_t>>(svg_showing_only_layer(*svg->source, layer));
  auto drawing = SvgDrawing::parse(*source, current_svg_font_config());
  if (!drawing.ok()) return nullptr;
  auto entry = std::make_shared<ImageEntry>();
  entry->width = (*drawing)->width();
  entry->height = (*drawing)->height();
  entry->content = image_content::Svg{std::move(*drawing), std::move(source)};
  return image_cache_insert(std::move(key), std::move(entry), hit.generation);
}

std::optional<std::pair<float, float>> image_size(std::string_view path) {
  ImageRef entry = load_image(path);
  if (!entry) return std::nullopt;
  return std::make_pair(entry->width, entry->height);
}

std::shared_ptr<const LayerNames> image_layer_names(std::string_view path) {
  ImageRef entry = load_image(path);
  if (entry && entry->layer_labels) return entry->layer_labels;
  return std::make_shared<const LayerNames>();
}

void clear_image_cache() {
  ImageCache& c = image_cache();
  // Pictures the cache held last are freed after the lock, as an insert
  // lets a replaced entry go, so that no loading thread waits on the frees.
  std::vector<ImageRef> released;
  {
    std::lock_guard lock(c.mutex);
    ++c.generation;
    if (c.map.empty()) return;
    released.reserve(c.map.size());
    for (auto& [key, entry] : c.map) released.push_back(std::move(entry));
    // Keep the buckets for the next job.
    c.map.clear();
  }
  QM_DEBUG(kTarget, "image cache cleared", common::log::field("removed", released.size()));
}

std::size_t image_cache_size() {
  ImageCache& c = image_cache();
  std::lock_guard lock(c.mutex);
  return c.map.size();
}

}  // namespace renderer_core
