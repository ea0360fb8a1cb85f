#include "renderer_core/image/image_cache.hpp"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/modules.hpp"
#include "renderer_core/base/image_decode.hpp"
#include "renderer_core/base/image_limits.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/image/openraster.hpp"
#include "renderer_core/image/svg_fonts.hpp"
#include "renderer_core/image/svg_layer_views.hpp"
#include "renderer_core/image/svg_layers.hpp"

namespace renderer_core {

namespace {

constexpr const char* kTarget = "renderer_core::image_cache";

// Looked up by string_view, so that a hit (every image node of every frame)
// copies no path.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// A load in flight: threads that miss on its key (or on another spelling of
// the same file) while it runs wait for its result instead of decoding the
// file again.
struct Pending {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  ImageRef entry;

  ImageRef wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    return entry;
  }
  void finish(ImageRef e) {
    {
      std::lock_guard lock(mutex);
      entry = std::move(e);
      done = true;
    }
    cv.notify_all();
  }
};

struct Slot {
  ImageRef entry;
  std::uint64_t bytes = 0;
  std::uint64_t last_use = 0;
};

// What one cache holds; ImageCache::State is this.
struct CacheState {
  CacheState(FontResources& fonts, std::uint64_t budget) : fonts(fonts), budget(budget) {}

  FontResources& fonts;  // the owner's, for SVG drawings

  std::mutex mutex;
  std::unordered_map<std::string, Slot, KeyHash, std::equal_to<>> map;
  // Loads in flight, by key and by the kind and file they read (so that
  // a.png and ./a.png, read at once, decode once).
  std::unordered_map<std::string, std::shared_ptr<Pending>, KeyHash, std::equal_to<>> pending;
  std::unordered_map<std::string, std::shared_ptr<Pending>, KeyHash, std::equal_to<>> pending_files;
  // Entries by the kind of picture and the file they were read from; a path
  // that names a file already decoded as that kind shares its entry.
  std::unordered_map<std::string, std::weak_ptr<const ImageEntry>, KeyHash, std::equal_to<>> by_file;
  std::uint64_t bytes = 0;
  std::uint64_t clock = 0;
  // Bumped by every clear; a load stores its entry only when the generation
  // it started in is still current.
  std::uint64_t generation = 0;
  std::uint64_t budget;  // under the lock
  std::atomic<std::uint64_t> decodes{0};
  std::function<void()> before_insert;  // tests only
};

// What a load holds in memory, for the byte budget: the pixels, and for a
// drawing its source (the parsed tree is of the same order).
std::uint64_t entry_bytes(const ImageEntry& e) {
  struct Visitor {
    std::uint64_t operator()(const image_content::Raster& r) const { return r.pixmap.data.size(); }
    std::uint64_t operator()(const image_content::OpenRaster& o) const {
      std::uint64_t n = 0;
      for (const OraLayer& l : o.layers) n += l.pixmap.data.size();
      return n;
    }
    std::uint64_t operator()(const image_content::Svg& s) const {
      std::uint64_t n = 0;
      if (s.tree && s.tree->elements()) {
        for (const std::string& id : *s.tree->elements()) n += sizeof(std::string) + id.size();
      }
      if (s.source && !s.shared) n += 2 * s.source->size();
      return n;
    }
  };
  return std::visit(Visitor{}, static_cast<const ImageContent::variant&>(e.content)) + sizeof(ImageEntry);
}

// Under the lock: drops the least recently used entries that no caller
// holds (the cache's is the only reference) until the cache fits its
// budget again; entries in use stay, so the cache may stand over it for a
// while.
void evict_unused(CacheState& c, std::vector<ImageRef>& released) {
  const std::uint64_t budget = c.budget;
  while (c.bytes > budget) {
    auto victim = c.map.end();
    for (auto it = c.map.begin(); it != c.map.end(); ++it) {
      if (it->second.entry.use_count() != 1) continue;
      if (victim == c.map.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == c.map.end()) return;
    c.bytes -= victim->second.bytes;
    released.push_back(std::move(victim->second.entry));
    c.map.erase(victim);
  }
}

// A hit, a load to wait for, or the caller's own load to run.
struct Lookup {
  ImageRef entry;
  std::shared_ptr<Pending> wait_for;
  std::shared_ptr<Pending> own;
  std::uint64_t generation = 0;
};

Lookup image_cache_get(CacheState& c, std::string_view key) {
  std::lock_guard lock(c.mutex);
  Lookup out;
  out.generation = c.generation;
  if (auto it = c.map.find(key); it != c.map.end()) {
    it->second.last_use = ++c.clock;
    out.entry = it->second.entry;
  } else if (auto p = c.pending.find(key); p != c.pending.end()) {
    out.wait_for = p->second;
  } else {
    out.own = std::make_shared<Pending>();
    c.pending.emplace(std::string(key), out.own);
  }
  return out;
}

// Under the lock: stores `entry` under `key` (when the generation is still
// current) and keeps the budget.
void store(CacheState& c, std::string_view key, const ImageRef& entry, std::vector<ImageRef>& released) {
  auto [it, inserted] = c.map.try_emplace(std::string(key));
  if (!inserted) {
    c.bytes -= it->second.bytes;
    released.push_back(std::move(it->second.entry));
  }
  it->second.entry = entry;
  it->second.bytes = entry_bytes(*entry);
  it->second.last_use = ++c.clock;
  c.bytes += it->second.bytes;
  evict_unused(c, released);
}

// Ends the caller's own load of `key`: stores a successful entry, and hands
// the result to the threads that waited for it.
ImageRef image_cache_finish(CacheState& c, std::string_view key, ImageRef entry, const Lookup& lookup) {
  if (entry && c.before_insert) c.before_insert();
  std::vector<ImageRef> released;  // let go outside the lock
  {
    std::lock_guard lock(c.mutex);
    if (c.generation == lookup.generation) {
      if (entry) store(c, key, entry, released);
      if (auto p = c.pending.find(key); p != c.pending.end() && p->second == lookup.own) c.pending.erase(p);
    }
  }
  lookup.own->finish(entry);
  return entry;
}

// The identity of the file at `path` (device, inode, size, modification
// time), empty when it cannot be had.
std::string file_identity(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  char buf[128];
  const int n =
      std::snprintf(buf, sizeof buf, "%llu:%llu:%lld:%lld.%ld", static_cast<unsigned long long>(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                    static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::shared_ptr<ImageEntry> load_svg(svg_renderer::Library& library, FontResources& resources,
                                     std::span<const std::uint8_t> bytes) {
  SvgFontConfig fonts = resources.svg_config();
  auto source = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  auto drawing = SvgDrawing::parse(library, *source, std::move(fonts));
  if (!drawing.ok()) return nullptr;
  auto entry = std::make_shared<ImageEntry>();
  entry->width = (*drawing)->width();
  entry->height = (*drawing)->height();
  auto labels = std::make_shared<const LayerNames>(svg_layer_labels(*source));
  entry->layer_labels = labels;
  auto layers = std::make_shared<const SvgLayerViews>(*drawing, source, std::move(labels));
  entry->content = image_content::Svg{std::move(*drawing), std::move(source), std::move(layers)};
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

ImageRef decode_image_file(svg_renderer::Library* svg, FontResources& fonts, std::string_view extension,
                           std::span<const std::uint8_t> bytes) {
  switch (kind_of(extension)) {
    case Kind::Svg:
      return svg ? load_svg(*svg, fonts, bytes) : nullptr;
    case Kind::Raster:
      return load_raster(bytes);
    case Kind::OpenRaster:
      return load_openraster(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    case Kind::None:
      break;
  }
  return nullptr;
}

namespace {

ImageRef decode_file(CacheState& c, svg_renderer::Library* svg, std::string_view path, Kind kind,
                     const std::string& ext) {
  // Anything but a regular file of at most the size limit is no picture.
  auto bytes = platform::read_regular_file<std::vector<std::uint8_t>>(path, kMaxImageFileBytes);
  if (!bytes) return nullptr;
  c.decodes.fetch_add(1, std::memory_order_relaxed);
  try {
    if (kind == Kind::OpenRaster) return load_openraster(std::move(*bytes));
    return decode_image_file(svg, c.fonts, ext, *bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;  // as any picture that cannot be decoded
  }
}

// The entry for the file at `path`: shared with any other path that names
// the same file as the same kind of picture (its extension says how it is
// read: a PNG reached through a .svg name is no drawing) and was loaded (or
// is being loaded) in this generation, else read and decoded here.
ImageRef load_file(CacheState& c, svg_renderer::Library* svg, std::string_view path, Kind kind,
                   const std::string& ext, std::uint64_t generation) {
  std::string file = file_identity(path);
  if (file.empty()) return decode_file(c, svg, path, kind, ext);
  file.insert(file.begin(), static_cast<char>('0' + static_cast<int>(kind)));
  std::shared_ptr<Pending> own;
  {
    std::lock_guard lock(c.mutex);
    if (c.generation != generation) return decode_file(c, svg, path, kind, ext);
    if (auto it = c.by_file.find(file); it != c.by_file.end()) {
      if (ImageRef shared = it->second.lock()) return shared;
      c.by_file.erase(it);
    }
    if (auto it = c.pending_files.find(file); it != c.pending_files.end()) {
      std::shared_ptr<Pending> other = it->second;
      c.mutex.unlock();
      ImageRef shared = other->wait();
      c.mutex.lock();
      if (shared) return shared;
      // That load failed: this one fails alike (the same file), without
      // reading it again.
      return nullptr;
    }
    own = std::make_shared<Pending>();
    c.pending_files.emplace(file, own);
  }
  ImageRef entry = decode_file(c, svg, path, kind, ext);
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.pending_files.find(file); it != c.pending_files.end() && it->second == own) {
      c.pending_files.erase(it);
    }
    if (entry && c.generation == generation) c.by_file[file] = entry;
  }
  own->finish(entry);
  return entry;
}

}  // namespace

struct ImageCache::State : CacheState {
  State(const SvgModule& svg, FontResources& fonts, std::uint64_t budget)
      : CacheState(fonts, budget), svg(svg) {}
  const SvgModule& svg;
};

ImageCache::ImageCache(const SvgModule& svg, FontResources& fonts, std::uint64_t budget)
    : state_(std::make_unique<State>(svg, fonts, budget)) {}

ImageCache::~ImageCache() = default;

common::Result<ImageRef> ImageCache::load(std::string_view path) {
  // No file has such a name, and a NUL would let the path stand for a layer's
  // key below.
  if (platform::has_nul(path)) return ImageRef{};
  // The extension decides before anything is read, so an unsupported path
  // (a device, a huge file) is never opened.
  const std::string ext = image_extension(path);
  const Kind kind = kind_of(ext);
  if (kind == Kind::None) return ImageRef{};
  // Every use that wants a drawing without the module to draw it fails so,
  // also one that would wait for another thread's load.
  svg_renderer::Library* svg = nullptr;
  if (kind == Kind::Svg) {
    QM_TRY(svg, state_->svg.get());
  }
  CacheState& c = *state_;
  Lookup hit = image_cache_get(c, path);
  if (hit.entry) return hit.entry;
  if (hit.wait_for) return hit.wait_for->wait();
  return image_cache_finish(c, path, load_file(c, svg, path, kind, ext, hit.generation), hit);
}

void ImageCache::prefetch(std::string_view path) {
  if (kind_of(image_extension(path)) == Kind::Svg && !state_->svg.try_get()) return;
  (void)load(path);
}

namespace {

ImageRef make_svg_layer(ImageCache& cache, FontResources& fonts, std::string_view path,
                        std::string_view layer) {
  common::Result<ImageRef> loaded = cache.load(path);
  if (!loaded || !*loaded) return nullptr;
  const ImageRef& base = *loaded;
  const auto* svg = std::get_if<image_content::Svg>(&base->content);
  if (!svg || !svg->layers) return nullptr;
  auto shown = svg->layers->layer(layer, fonts);
  if (!shown) return nullptr;
  auto entry = std::make_shared<ImageEntry>();
  entry->width = shown->tree->width();
  entry->height = shown->tree->height();
  entry->content =
      image_content::Svg{std::move(shown->tree), std::move(shown->source), nullptr, shown->shared};
  return entry;
}

}  // namespace

ImageRef ImageCache::load_svg_layer(std::string_view path, std::string_view layer) {
  if (platform::has_nul(path)) return nullptr;
  std::string key;
  key.reserve(path.size() + 1 + layer.size());
  key.append(path).push_back('\0');
  key.append(layer);
  CacheState& c = *state_;
  Lookup hit = image_cache_get(c, key);
  if (hit.entry) return hit.entry;
  if (hit.wait_for) return hit.wait_for->wait();
  ImageRef entry;
  try {
    entry = make_svg_layer(*this, c.fonts, path, layer);
  } catch (const std::bad_alloc&) {
  }
  return image_cache_finish(c, key, std::move(entry), hit);
}

common::Result<std::optional<std::pair<float, float>>> ImageCache::size(std::string_view path) {
  QM_TRY(ImageRef entry, load(path));
  if (!entry) return std::optional<std::pair<float, float>>();
  return std::optional(std::make_pair(entry->width, entry->height));
}

common::Result<std::shared_ptr<const LayerNames>> ImageCache::layer_names(std::string_view path) {
  QM_TRY(ImageRef entry, load(path));
  if (entry && entry->layer_labels) return entry->layer_labels;
  return std::make_shared<const LayerNames>();
}

void ImageCache::clear() {
  CacheState& c = *state_;
  // Pictures the cache held last are freed after the lock, as an insert
  // lets a replaced entry go, so that no loading thread waits on the frees.
  std::vector<ImageRef> released;
  {
    std::lock_guard lock(c.mutex);
    ++c.generation;
    // Loads in flight finish for their callers but are no longer joined.
    c.pending.clear();
    c.pending_files.clear();
    c.by_file.clear();
    c.bytes = 0;
    if (c.map.empty()) return;
    released.reserve(c.map.size());
    for (auto& [key, slot] : c.map) released.push_back(std::move(slot.entry));
    // Keep the buckets for the next job.
    c.map.clear();
  }
  QM_DEBUG(kTarget, "image cache cleared", common::log::field("removed", released.size()));
}

std::size_t ImageCache::entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->map.size();
}

std::uint64_t ImageCache::bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

std::uint64_t ImageCache::decodes() const {
  return state_->decodes.load(std::memory_order_relaxed);
}

void ImageCache::set_budget(std::uint64_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->budget = bytes;
}

void ImageCache::set_before_insert(std::function<void()> hook) {
  state_->before_insert = std::move(hook);
}

}  // namespace renderer_core
