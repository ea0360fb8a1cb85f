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
// The policy, called by whoever runs the frames:
//   begin_job()    a job starts: its frames read the image files as they are now
//   begin_frame()  this thread starts a frame or page: what it keeps for its
//                  frames and was asked to give back goes (base/thread_pools.hpp)
//   end_frame()    a frame or page of a run is done: layouts kept within their bytes
//   end_job()      a job is done: layouts kept to the newest within budget
//   idle()         nothing renders: the pixel buffers every thread keeps for
//                  its next frame go back (static: threads outlive contexts;
//                  the idle trim of the heaps does it too, platform/allocator.hpp)
//
// The header names the parts only, so that the frame road does not rebuild
// when a cache changes.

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

  void begin_job();
  void begin_frame();
  void end_frame();
  void end_job();
  static void idle();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Ends a job (`end_job`) when it goes, however the job ends.
class RenderJobEnd {
 public:
  explicit RenderJobEnd(RenderContext& render) : render_(render) {}
  RenderJobEnd(const RenderJobEnd&) = delete;
  RenderJobEnd& operator=(const RenderJobEnd&) = delete;
  ~RenderJobEnd() { render_.end_job(); }

 private:
  RenderContext& render_;
};

}  // namespace renderer_core
