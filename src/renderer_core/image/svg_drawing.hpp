#pragma once
// A parsed SVG drawing, ready to render onto a cairo context from any thread.
//
// Drawings are parsed and rendered by librsvg, in a module of their own
// (src/svg_renderer) that the first drawing opens. librsvg handles must not
// render on two threads at once, so a drawing keeps
// a small pool of handles parsed from the same document: a render takes one
// from the pool (or parses another when every handle is busy) and puts it
// back afterwards. Threads that share one drawing thus never wait for each
// other; the pool grows to the number of threads that rendered it at once.
// A thread gets back the handle it used last when that one is idle, so each
// handle's data stays warm in one core's cache.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "renderer_core/image/svg_fonts.hpp"

namespace svg_renderer {
class Handle;
class Library;
}  // namespace svg_renderer

namespace renderer_core {

class SvgDrawing {
 public:
  // Parses an SVG document, plain or gzip-compressed (recognised from the
  // content), with librsvg's default options (no base file, so references to
  // outside files are not followed) and the given font database. The error
  // carries librsvg's message.
  static common::Result<std::shared_ptr<const SvgDrawing>> parse(std::span<const std::uint8_t> bytes,
                                                                 SvgFontConfig fonts);

  SvgDrawing(const SvgDrawing&) = delete;
  SvgDrawing& operator=(const SvgDrawing&) = delete;
  ~SvgDrawing();

  // The drawing's size as librsvg reports it: its width and height in
  // pixels, else its viewBox, else 100 × 100.
  [[nodiscard]] float width() const { return width_; }
  [[nodiscard]] float height() const { return height_; }

  // Renders the drawing into the rectangle (0, 0, width, height) of the
  // context's current user space. The context's state is left as it was.
  void render(cairo_t* cr) const;

  // Handles parsed so far (idle ones); for measurements.
  [[nodiscard]] std::size_t pooled_handles() const;

 private:
  SvgDrawing() = default;
  svg_renderer::Handle* take_handle() const;
  void give_back(svg_renderer::Handle* handle) const;

  // The uncompressed document that further handles are parsed from.
  std::shared_ptr<const std::vector<std::uint8_t>> xml_;
  SvgFontConfig fonts_;
  float width_ = 0, height_ = 0;
  mutable std::mutex mutex_;
  struct Idle {
    svg_renderer::Handle* handle;
    std::thread::id last_user;
  };
  mutable std::vector<Idle> idle_;
};

// The SVG module's library, opened on the first call; the process ends
// (status 127) when the module cannot be had.
svg_renderer::Library& svg_library();
// The same, or null when the module cannot be had: for those that prepare
// drawings ahead of their use, which reports the failure itself.
svg_renderer::Library* try_svg_library();

// The document bytes with gzip compression removed, at most `kMaxSvgBytes`;
// plain input comes back as it is. Fails on damaged or oversized input.
common::Result<std::shared_ptr<const std::vector<std::uint8_t>>> svg_document_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace renderer_core
