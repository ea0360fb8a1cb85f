/*
 * Turns SVG or gzip-compressed SVG bytes into drawings that share one parsed document and are
 * drawn through Cairo from many threads. Each Document keeps the uncompressed bytes, a
 * mutex-guarded pool of parsed handles and facts computed once. Every draw, route or measurement
 * sets the document's fonts on its thread, takes a pooled handle, uses it and gives it back.
 * Drawings from showing_elements share the same document but draw only the listed elements.
 */
#include "renderer_core/image/svg_drawing.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "renderer_core/base/image_limits.hpp"
#include "renderer_core/image/svg_overflow.hpp"
#include "renderer_core/image/svg_probe.hpp"
#include "renderer_core/image/svg_xml.hpp"
#include "svg_renderer/svg_renderer.hpp"

namespace renderer_core {

namespace {

using common::Error;
using common::Result;

// Idle handles kept per drawing; more than the threads that ever render one
// drawing at once would only hold memory.
constexpr std::size_t kMaxIdleHandles = 64;

// Window bits 15 plus 16 make zlib expect a gzip header and trailer; every exit calls inflateEnd
// so the stream's state is released.
Result<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> in, std::uint64_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return Error("cannot start gzip decompression");
  std::vector<std::uint8_t> out;
  std::uint8_t buf[64 * 1024];
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return Error("invalid gzip data");
    }
    const std::size_t n = sizeof buf - zs.avail_out;
    // Checked before appending, so the output never grows past `limit`.
    if (out.size() + n > limit) {
      inflateEnd(&zs);
      return Error("SVG document too large");
    }
    out.insert(out.end(), buf, buf + n);
    // No progress, no input left and no stream end: the gzip data stops before its end.
    if (rc == Z_OK && n == 0 && zs.avail_in == 0) {
      inflateEnd(&zs);
      return Error("truncated gzip data");
    }
  }
  inflateEnd(&zs);
  return out;
}

// A plain byte search, so a match inside a longer word counts too; true only means the document
// may hold such content.
bool mentions(const std::vector<std::uint8_t>& xml, std::string_view word) {
  return std::search(xml.begin(), xml.end(), word.begin(), word.end()) != xml.end();
}

// On failure returns null and, when `error` is given, stores the parser's reason there.
svg_renderer::Handle* new_handle(svg_renderer::Library& library, const std::vector<std::uint8_t>& xml,
                                 std::string* error) {
  std::string why;
  svg_renderer::Handle* h = library.parse(xml.data(), xml.size(), why);
  if (!h && error) *error = std::move(why);
  return h;
}

}  // namespace

Result<std::shared_ptr<const std::vector<std::uint8_t>>> svg_document_bytes(
    std::span<const std::uint8_t> bytes) {
  // An allocation failure while copying or inflating becomes an error result instead of an
  // exception.
  try {
    if (is_gzip(bytes)) {
      QM_TRY(auto xml, gunzip(bytes, kMaxSvgBytes));
      return std::make_shared<const std::vector<std::uint8_t>>(std::move(xml));
    }
    if (bytes.size() > kMaxSvgBytes) return Error("SVG document too large");
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
}

// What every drawing of one document shares: the document, its pool of
// handles, and whether it paints outside its canvas.
struct SvgDrawing::Document {
  explicit Document(svg_renderer::Library& library) : library(library) {}

  svg_renderer::Library& library;
  // The uncompressed document that further handles are parsed from.
  std::shared_ptr<const std::vector<std::uint8_t>> xml;
  SvgFontConfig fonts;
  float width = 0, height = 0;

  std::mutex mutex;
  struct Idle {
    svg_renderer::Handle* handle;
    std::thread::id last_user;
  };
  // Idle handles are owned by the document until taken; a taken handle belongs to its caller until
  // give_back.
  std::vector<Idle> idle;

  std::once_flag measured;
  bool paints_outside = false;
  std::once_flag measured_edges;
  bool keeps_inside = false;
  // Whether the document can hold text, and filters or masks, at all: what
  // it cannot is not probed for.
  bool may_have_text = false, may_have_pictures = false;
  std::once_flag probed;
  // Stored with release order after the probe is written, so route can read the probe without a
  // handle or call_once.
  std::atomic<bool> probe_made{false};
  SvgProbe probe;

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    for (const Idle& i : idle) delete i.handle;
  }

  // Returns null only when parsing a new handle fails, which callers treat as nothing to draw or
  // measure.
  svg_renderer::Handle* take_handle() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        const auto self = std::this_thread::get_id();
        // Prefers the handle this thread used last, else the most recently returned one.
        auto it = idle.end() - 1;
        for (auto i = idle.begin(); i != idle.end(); ++i) {
          if (i->last_user == self) {
            it = i;
            break;
          }
        }
        svg_renderer::Handle* h = it->handle;
        idle.erase(it);
        return h;
      }
    }
    // Every handle is busy on another thread: parse one more outside the lock.
    return new_handle(library, *xml, nullptr);
  }

  void give_back(svg_renderer::Handle* handle) {
    {
      std::lock_guard lock(mutex);
      // Past kMaxIdleHandles a returned handle is deleted instead of pooled.
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back({handle, std::this_thread::get_id()});
        return;
      }
    }
    delete handle;
  }

  // Whether the document paints outside its canvas, measured with `handle`
  // at the first call (on a thread whose fonts are the document's).
  bool clipped(svg_renderer::Handle& handle) {
    // call_once makes other threads wait for this one measurement and reuse its answer.
    std::call_once(measured, [&] { paints_outside = svg_paints_outside_canvas(handle, width, height); });
    return paints_outside;
  }
  bool inside(svg_renderer::Handle& handle) {
    std::call_once(measured_edges, [&] { keeps_inside = svg_keeps_inside_canvas(handle, width, height); });
    return keeps_inside;
  }
  const SvgProbe& probed_with(svg_renderer::Handle& handle) {
    std::call_once(probed, [&] {
      // The two flags let the probe skip what the document's bytes never mention.
      probe = probe_svg(handle, width, height, may_have_text, may_have_pictures);
      probe_made.store(true, std::memory_order_release);
    });
    return probe;
  }
};

SvgDrawing::SvgDrawing(std::shared_ptr<Document> document, std::shared_ptr<const ElementIds> elements)
    : document_(std::move(document)),
      elements_(std::move(elements)),
      width_(document_->width),
      height_(document_->height) {}

SvgDrawing::~SvgDrawing() = default;

Result<std::shared_ptr<const SvgDrawing>> SvgDrawing::parse(svg_renderer::Library& library,
                                                            std::span<const std::uint8_t> bytes,
                                                            SvgFontConfig fonts) {
  QM_TRY(auto xml, svg_document_bytes(bytes));
  std::string error;
  svg_renderer::Handle* h = new_handle(library, *xml, &error);
  if (!h) return Error(std::move(error));
  auto document = std::make_shared<Document>(library);
  document->may_have_text = mentions(*xml, "text");
  document->may_have_pictures = mentions(*xml, "filter") || mentions(*xml, "mask");
  document->xml = std::move(xml);
  document->fonts = std::move(fonts);
  h->natural_size(document->width, document->height);
  // The handle used for the size goes into the pool, so the first draw reuses it instead of
  // parsing again.
  document->idle.push_back({h, std::this_thread::get_id()});
  return std::shared_ptr<const SvgDrawing>(new SvgDrawing(std::move(document), nullptr));
}

std::shared_ptr<const SvgDrawing> SvgDrawing::showing_elements(const SvgDrawing& drawing,
                                                               std::shared_ptr<const ElementIds> ids) {
  // Shares the document, its handle pool and its measurements; only the element list differs.
  return std::shared_ptr<const SvgDrawing>(new SvgDrawing(drawing.document_, std::move(ids)));
}

svg_renderer::Library& SvgDrawing::library() const {
  return document_->library;
}

std::size_t SvgDrawing::pooled_handles() const {
  std::lock_guard lock(document_->mutex);
  return document_->idle.size();
}

void SvgDrawing::render(cairo_t* cr) const {
  draw(cr, false, route(cr));
}

void SvgDrawing::render_clipped(cairo_t* cr) const {
  draw(cr, true, route(cr));
}

void SvgDrawing::render(cairo_t* cr, const SvgRoute& route, bool clipped) const {
  draw(cr, clipped, route);
}

void SvgDrawing::draw(cairo_t* cr, bool always_clip, const SvgRoute& route) const {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  Document& d = *document_;
  use_svg_fonts_on_this_thread(d.library, d.fonts);
  svg_renderer::Handle* h = d.take_handle();
  if (!h) return;
  // render_clipped forces the clip; otherwise it is used only when the document was measured to
  // paint outside its canvas.
  const bool clip = always_clip || d.clipped(*h);
  render_by_route(cr, route, [&](cairo_t* on) {
    if (clip) {
      // save and restore keep the canvas clip from reaching whatever the caller draws next on the
      // same context.
      cairo_save(on);
      cairo_new_path(on);
      cairo_rectangle(on, 0, 0, d.width, d.height);
      cairo_clip(on);
    }
    // A failure leaves the target as far as it was drawn, like any other
    // drawing error in a frame.
    if (elements_) {
      for (const std::string& id : *elements_) h->render_element(on, d.width, d.height, id);
    } else {
      h->render(on, d.width, d.height);
    }
    if (clip) cairo_restore(on);
  });
  // The handle goes back only after render_by_route returns, so no other thread uses it meanwhile.
  d.give_back(h);
}

// Surfaces other than PDF pages and image frames, or documents that cannot hold what matters
// there, get the default route.
SvgRoute SvgDrawing::route(cairo_t* cr, std::uint64_t picture_pixels) const {
  SvgRoute route;
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return route;
  const cairo_surface_type_t target = cairo_surface_get_type(cairo_get_target(cr));
  const bool page = target == CAIRO_SURFACE_TYPE_PDF, frame = target == CAIRO_SURFACE_TYPE_IMAGE;
  Document& d = *document_;
  // A frame asks only about colour glyphs, which need text.
  if (!(page && (d.may_have_text || d.may_have_pictures)) && !(frame && d.may_have_text)) return route;
  // Only the first route of a document takes a handle to run the probe; later ones read it
  // directly.
  if (!d.probe_made.load(std::memory_order_acquire)) {
    use_svg_fonts_on_this_thread(d.library, d.fonts);
    svg_renderer::Handle* h = d.take_handle();
    if (!h) return route;
    d.probed_with(*h);
    d.give_back(h);
  }
  const SvgProbe& probe = d.probe;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const bool uniform_text = probe.text_uniform_under(m);
  route.colour_glyphs = probe.colour_glyphs;
  if (frame) {
    // Frames draw text as glyphs only when it has colour glyphs and stays uniform under the
    // current matrix.
    if (probe.colour_glyphs && uniform_text) route.text = SvgRoute::Text::as_glyphs;
    return route;
  }
  if (!uniform_text) route.text = SvgRoute::Text::as_outlines;
  const std::uint64_t n = probe.canvas_pictures;
  auto cost = [&](double s) {
    cairo_matrix_t scaled = m;
    cairo_matrix_scale(&scaled, s, s);
    const std::uint64_t each = canvas_pixels(scaled, d.width, d.height);
    // Saturates at UINT64_MAX instead of overflowing when pixels per picture times n would not
    // fit.
    return each > UINT64_MAX / n ? UINT64_MAX : each * n;
  };
  if (picture_pixels == 0 || n == 0 || cost(1) <= picture_pixels) return route;
  // The pictures' sides are whole pixels: a few steps down from the
  // estimate find a scale within the budget (or, for more pictures than
  // the budget has pixels, one where each is next to nothing).
  double s = std::sqrt(static_cast<double>(picture_pixels) / static_cast<double>(cost(1)));
  // Example: a budget of 1,000,000 and cost(1) of 4,000,000 give s = 0.5; if whole-pixel rounding
  // still overshoots, s shrinks 3% per step, at most 64 times.
  for (int i = 0; i < 64 && cost(s) > picture_pixels; ++i) s *= 0.97;
  route.picture_scale = s;
  return route;
}

bool SvgDrawing::keeps_inside_canvas() const {
  return measured(&Document::inside);
}

bool SvgDrawing::clipped_to_canvas() const {
  return measured(&Document::clipped);
}

// Runs one once-measured fact with a pooled handle; false when no handle can be had.
bool SvgDrawing::measured(bool (Document::*measure)(svg_renderer::Handle&)) const {
  Document& d = *document_;
  use_svg_fonts_on_this_thread(d.library, d.fonts);
  svg_renderer::Handle* h = d.take_handle();
  if (!h) return false;
  const bool result = (d.*measure)(*h);
  d.give_back(h);
  return result;
}

}  // namespace renderer_core
