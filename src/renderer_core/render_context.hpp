#pragma once
// The render side's one owner: the caches that frames share (layouts and
// the glyph shapes they hold, colour-glyph pictures, images, highlighted
// code), their budgets (base/render_budgets.hpp), the one policy that keeps
// them, the fonts (font_resources.hpp), and the modules that drawings and
// code need (platform/modules.hpp): a module that cannot be had is an error
// of kind `module_missing`, returned by the frame (or page) whose evaluation
// or drawing first asks for it, never noted beside the result. Each command
// that renders makes one, the project server one and the player one; it is
// handed by reference down the frame road (evaluation, both back ends),
// never looked up, and a batch command's worker processes draw with the one
// they were forked with. Safe to use from any number of threads at once.
// The maker keeps it until every frame that used it has ended.
//
// The policy, kept by whoever runs the frames, through guards that close
// what they open on every path, error returns included:
//   RenderJob      a job, open while the guard lives: its frames read the image
//                  files as they are now (begin_job); once it is done, layouts
//                  are kept to the newest within budget (end_job)
//   RenderFrame    a frame or page on this thread: what the thread keeps for
//                  its frames and was asked to give back goes first
//                  (base/thread_pools.hpp; begin_frame); once it is done,
//                  layouts are kept within their bytes (end_frame). Frames
//                  nest: evaluation and drawing each open one, and a caller
//                  that opens one around both makes them one frame
//   idle()         nothing renders: the pixel buffers every thread keeps for
//                  its next frame go back (static: threads outlive contexts;
//                  the idle trim of the heaps does it too, platform/allocator.hpp)
//
// The header names the parts only, so that the frame road does not rebuild
// when a cache changes.

#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "renderer_core/base/render_budgets.hpp"

namespace svg_renderer {
class Library;
}

namespace renderer_core {

class FontResources;
class GlyphCache;
class GlyphShapes;
class GlyphPictureCache;
class LayoutFlights;
class ImageCache;
class HighlightMemo;
class SyntaxRepository;

struct RenderOptions {
  RenderBudgets budgets;
  // Where this build made the SVG and the syntax module (as own_files.hpp
  // takes it; tests name files that are missing); null: where it did.
  const char* svg_module = nullptr;
  const char* syntax_module = nullptr;
};

class RenderContext {
 public:
  explicit RenderContext(RenderOptions options = {});
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // The layout cache (named `GlyphCache`, as the design documents name it:
  // it holds laid-out texts, not glyphs), the layouts being made (one
  // thread shapes a text, others wait for it), the glyph shapes the
  // layouts hold, the decoded pictures of colour glyphs.
  [[nodiscard]] GlyphCache& layouts();
  [[nodiscard]] LayoutFlights& layout_flights();
  [[nodiscard]] GlyphShapes& glyph_shapes();
  [[nodiscard]] GlyphPictureCache& glyph_pictures();
  // Decoded pictures and parsed drawings.
  [[nodiscard]] ImageCache& images();
  // The colour runs of the code texts highlighted last.
  [[nodiscard]] HighlightMemo& highlights();
  [[nodiscard]] FontResources& fonts();
  [[nodiscard]] const RenderBudgets& budgets() const;

  // The modules, opened at the first ask, whichever thread makes it. For a
  // real use: the module, or "cannot load the … module: …" (`module_missing`),
  // the same every time. `try_`: ahead of a use (a warm-up), null when the
  // module cannot be had, which the use then reports.
  [[nodiscard]] common::Result<svg_renderer::Library*> svg() const;
  [[nodiscard]] svg_renderer::Library* try_svg() const;
  [[nodiscard]] common::Result<SyntaxRepository*> syntax() const;
  [[nodiscard]] SyntaxRepository* try_syntax() const;

  static void idle();

  // How many jobs and frames the guards have begun and ended so far (for
  // tests: every one begun is ended, whatever path it took).
  struct Counts {
    std::uint64_t jobs_begun = 0;
    std::uint64_t jobs_ended = 0;
    std::uint64_t frames_begun = 0;
    std::uint64_t frames_ended = 0;
  };
  [[nodiscard]] Counts counts() const;

 private:
  friend class RenderJob;
  friend class RenderFrame;
  void begin_job(bool images_as_now);
  void begin_frame();
  void end_frame();
  void end_job();

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// A job of `render`, open while this lives.
class RenderJob {
 public:
  // What the job's frames read of the image files: as they are now, or what
  // the cache holds from before (a package's pictures, which never change).
  enum class Images : std::uint8_t { as_now, as_cached };
  explicit RenderJob(RenderContext& render, Images images = Images::as_now);
  ~RenderJob();
  RenderJob(const RenderJob&) = delete;
  RenderJob& operator=(const RenderJob&) = delete;

 private:
  RenderContext& render_;
};

// A frame or page of `render` on this thread, open while this lives; inside
// a frame open on this thread already it does nothing.
class RenderFrame {
 public:
  explicit RenderFrame(RenderContext& render);
  ~RenderFrame();
  RenderFrame(const RenderFrame&) = delete;
  RenderFrame& operator=(const RenderFrame&) = delete;

 private:
  RenderContext* outermost_;  // null when nested
};

}  // namespace renderer_core
