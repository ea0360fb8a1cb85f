#pragma once
// A parsed SVG drawing, ready to render onto a cairo context from any thread.
//
// Drawings are parsed and rendered by librsvg, in a module of their own
// (src/svg_renderer) that a render context opens (RenderContext::svg): a
// drawing is parsed with the module's library and keeps it for the handles it
// parses later. librsvg handles must not
// render on two threads at once, so a drawing keeps
// a small pool of handles parsed from the same document: a render takes one
// from the pool (or parses another when every handle is busy) and puts it
// back afterwards. Threads that share one drawing thus never wait for each
// other; the pool grows to the number of threads that rendered it at once.
// A thread gets back the handle it used last when that one is idle, so each
// handle's data stays warm in one core's cache.
//
// A drawing may show only some of its document's top-level elements (one
// layer of a layered drawing): it then shares the document, and its pool,
// with every other drawing of that document.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "renderer_core/image/svg_fonts.hpp"
#include "renderer_core/image/svg_routes.hpp"

// cairo's context, named only (<cairo.h> is for the files that draw).
typedef struct _cairo cairo_t;

namespace svg_renderer {
class Handle;
class Library;
}  // namespace svg_renderer

namespace renderer_core {

class SvgDrawing {
 public:
  using ElementIds = std::vector<std::string>;

  // Parses an SVG document, plain or gzip-compressed (recognised from the
  // content), with librsvg's default options (no base file, so references to
  // outside files are not followed) and the given font database, by
  // `library`, which outlives the drawing (the module's, never unloaded).
  // The error carries librsvg's message.
  static common::Result<std::shared_ptr<const SvgDrawing>> parse(svg_renderer::Library& library,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 SvgFontConfig fonts);

  SvgDrawing(const SvgDrawing&) = delete;
  SvgDrawing& operator=(const SvgDrawing&) = delete;
  ~SvgDrawing();

  // The document of `drawing` showing only its top-level elements with these
  // ids, drawn in this order, each as it shows in the whole document
  // (svg_renderer::Handle::render_element). The two share one parse.
  static std::shared_ptr<const SvgDrawing> showing_elements(const SvgDrawing& drawing,
                                                            std::shared_ptr<const ElementIds> ids);

  // The drawing's size as librsvg reports it: its width and height in
  // pixels, else its viewBox, else 100 × 100.
  [[nodiscard]] float width() const { return width_; }
  [[nodiscard]] float height() const { return height_; }

  // The ids of the elements shown (showing_elements); null when the drawing
  // is its whole document.
  [[nodiscard]] const std::shared_ptr<const ElementIds>& elements() const { return elements_; }

  // Renders the drawing into the rectangle (0, 0, width, height) of the
  // context's current user space, its canvas, and nothing outside it: a
  // document that paints beyond its canvas (svg_overflow.hpp) is clipped to
  // it, measured once per document at its first render. It goes by
  // `route(cr)`. The context's state is left as it was.
  void render(cairo_t* cr) const;

  // The same, always clipped to the canvas.
  void render_clipped(cairo_t* cr) const;

  // Either, by a route of the caller's (one chosen for this drawing or for
  // another of its document).
  void render(cairo_t* cr, const SvgRoute& route, bool clipped) const;

  // How a render onto `cr`, in its current user space, hands the drawing to
  // librsvg (svg_routes.hpp): on a PDF surface with its text as outlines
  // where a transform would stretch it, and its pictures within
  // `picture_pixels` in all when that is not 0; on an image surface with its
  // text as glyphs when colour fonts may supply some and no transform stretches
  // it; otherwise straight. The document is probed (svg_probe.hpp) at the
  // first call that needs it.
  [[nodiscard]] SvgRoute route(cairo_t* cr, std::uint64_t picture_pixels = 0) const;

  // Whether the document paints outside its canvas (so is clipped), measured
  // now if no render has yet.
  [[nodiscard]] bool clipped_to_canvas() const;
  // Whether the document keeps clear of its canvas's edges, so that it
  // paints nothing beyond them at any size (svg_overflow.hpp); measured at
  // the first call.
  [[nodiscard]] bool keeps_inside_canvas() const;

  // Handles parsed so far (idle ones); for measurements.
  [[nodiscard]] std::size_t pooled_handles() const;

  // The library that parsed the drawing (for drawings made from it).
  [[nodiscard]] svg_renderer::Library& library() const;

 private:
  struct Document;
  SvgDrawing(std::shared_ptr<Document> document, std::shared_ptr<const ElementIds> elements);
  void draw(cairo_t* cr, bool always_clip, const SvgRoute& route) const;
  // One of the document's measures, taken with a handle of its pool.
  bool measured(bool (Document::*measure)(svg_renderer::Handle&)) const;

  std::shared_ptr<Document> document_;
  std::shared_ptr<const ElementIds> elements_;
  float width_ = 0, height_ = 0;
};

// The document bytes with gzip compression removed, at most `kMaxSvgBytes`;
// plain input comes back as it is. Fails on damaged or oversized input.
common::Result<std::shared_ptr<const std::vector<std::uint8_t>>> svg_document_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace renderer_core
