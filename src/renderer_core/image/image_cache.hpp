#pragma once
// The image cache, one per render context (render_context.hpp): image files
// decoded once per render job and shared, immutable, by every frame and
// thread that draws them.
//
// Keys are paths exactly as the caller gives them (no normalisation); one
// layer of a layered SVG is keyed by the path, a NUL and the layer name.
// Only successful loads are stored; failures are retried on the next call.
// The cache lock is held for a lookup, an insert or a clear only, never while
// a file is read or decoded. One load runs per key at a time: threads that
// miss on a key while it loads wait for that load and share its result,
// and paths that name the same file (a.png, ./a.png) share one decode, so
// a picture is decoded once however many threads and spellings ask for it.
// Only paths whose extensions read the file the same way share: a PNG
// linked as b.svg is no drawing, whatever a.png gave.
// The entries stay under a byte budget (base/render_budgets.hpp): past it,
// the least recently used entries that no caller holds any more are dropped
// (and decoded again should they be asked for). A load that began before
// `clear` returns its entry but leaves it out of the cache, so a job never
// keeps a picture read before the job started.
//
// SVG drawings are parsed by the SVG module of the cache's owner: a use that
// asks for a drawing (by its extension) when that module cannot be had fails
// with the module's error (`module_missing`), before anything is read.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/shared_str.hpp"
#include "renderer_core/base/image_pixmap.hpp"
#include "renderer_core/base/render_budgets.hpp"
#include "renderer_core/image/svg_drawing.hpp"
#include "renderer_core/image/svg_layer_views.hpp"

namespace platform {
template <class T>
class Module;
}
namespace svg_renderer {
class Library;
}

namespace renderer_core {

class FontResources;
using SvgModule = platform::Module<svg_renderer::Library>;

using LayerNames = std::vector<common::SharedStr>;

// One decoded layer of an OpenRaster picture.
struct OraLayer {
  common::SharedStr name;  // empty when the layer has none
  ImagePixmap pixmap;
  std::int32_t x = 0, y = 0;  // top-left corner on the canvas, in canvas pixels
};

namespace image_content {
struct Svg {
  std::shared_ptr<const SvgDrawing> tree;
  // The bytes the drawing's document was parsed from (the file's for SVGZ),
  // kept so the PDF back end can parse it again without reading the file.
  // A layer that draws only some elements of its document names them in
  // its tree (SvgDrawing::elements).
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  // A whole drawing's one-layer drawings, which load_svg_layer makes; null
  // in those.
  std::shared_ptr<const SvgLayerViews> layers;
  // Whether the tree shares its document with other entries (a layer's with
  // its drawing's or the other layers'), which then hold its memory.
  bool shared = false;
};
struct Raster {
  ImagePixmap pixmap;
};
struct OpenRaster {
  std::vector<OraLayer> layers;  // bottom layer first
};
}  // namespace image_content

struct ImageContent : std::variant<image_content::Svg, image_content::Raster, image_content::OpenRaster> {
  using variant::variant;
};

struct ImageEntry {
  ImageContent content;
  // Layer names: for an SVG drawing its layer labels in document order
  // (possibly none); for OpenRaster every layer of the stack, bottom first,
  // also those that failed to decode. Null for pictures and for one-layer
  // SVG variants.
  std::shared_ptr<const LayerNames> layer_labels;
  float width = 0, height = 0;  // natural size
};

using ImageRef = std::shared_ptr<const ImageEntry>;

class ImageCache {
 public:
  // `svg` and `fonts` (the owner's, whose SVG font database drawings are
  // parsed with) outlive the cache.
  ImageCache(const SvgModule& svg, FontResources& fonts, std::uint64_t budget = RenderBudgets{}.image_bytes);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The cached entry for `path`, else loads, caches and returns it. Null
  // when the file cannot be read, its extension (svg, svgz, png, jpg, jpeg,
  // ora, in any letter case) is not supported, or it does not decode; the
  // module's error for a drawing without the SVG module.
  common::Result<ImageRef> load(std::string_view path);

  // Loads `path` into the cache ahead of the frames that draw it, as `load`
  // does, except that it never fails: an SVG drawing is left to its first
  // real use when the SVG module cannot be had, and that use reports it.
  void prefetch(std::string_view path);

  // The SVG drawing at `path` with every layer but `layer` hidden; null when
  // the base image is missing (also for want of the SVG module, which the
  // load of the base reports), is no SVG drawing, or the variant fails to
  // parse.
  ImageRef load_svg_layer(std::string_view path, std::string_view layer);

  // Natural (width, height) of the image at `path`, loading it if needed;
  // none when there is no picture. Fails as `load` does.
  common::Result<std::optional<std::pair<float, float>>> size(std::string_view path);

  // The image's layer names, shared with its cache entry; an empty list
  // when there is no image or it has none. Never null. Fails as `load` does.
  common::Result<std::shared_ptr<const LayerNames>> layer_names(std::string_view path);

  // Empties the cache. Entries still held elsewhere stay valid.
  void clear();

  // The number of entries in the cache, and the bytes they hold; the files
  // read and decoded so far (for tests and measurements).
  std::size_t entries() const;
  std::uint64_t bytes() const;
  std::uint64_t decodes() const;
  // The budget in force, kept to from the next store on (tests lower it).
  void set_budget(std::uint64_t bytes);
  // Called after a load has decoded its entry and before it is stored; lets
  // a test clear the cache at exactly that moment. None in normal use.
  void set_before_insert(std::function<void()> hook);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The lower-cased extension of the path's file name ("" when it has none).
std::string image_extension(std::string_view path);

// Builds the entry for file bytes by the (lower-cased) extension, without
// a cache, parsing SVG drawings with `svg` (null: an SVG drawing is none)
// and the SVG font database of `fonts`; null for an unsupported extension or
// undecodable bytes.
ImageRef decode_image_file(svg_renderer::Library* svg, FontResources& fonts, std::string_view extension,
                           std::span<const std::uint8_t> bytes);

}  // namespace renderer_core
