/*
 * Keeps every cache, budget, font set and module of the render side behind one pointer to Parts,
 * so the accessors only hand out references into it. The job and frame guards call the private
 * begin and end steps in pairs. A job that reads images as they are now empties the image cache at
 * its start, and every job prunes layouts at its end. Only the outermost frame on a thread starts
 * the thread pools' frame and trims layouts when it ends. Four relaxed counters record how many
 * jobs and frames were begun and ended.
 */
#include "renderer_core/render_context.hpp"

#include <atomic>

#include "platform/modules.hpp"
#include "renderer_core/base/thread_pools.hpp"
#include "renderer_core/font_resources.hpp"
#include "renderer_core/highlight/highlight.hpp"
#include "renderer_core/highlight/highlight_memo.hpp"
#include "renderer_core/image/image_cache.hpp"
#include "renderer_core/text/glyph_cache.hpp"
#include "renderer_core/text/glyph_pictures.hpp"
#include "renderer_core/text/glyph_shapes.hpp"
#include "renderer_core/text/layout_flights.hpp"
#include "svg_renderer/svg_renderer.hpp"
#include "syntax_highlighter/syntax_highlighter.hpp"

namespace renderer_core {

namespace {

// Frames open on this thread: only the outermost begins and ends one.
thread_local unsigned t_open_frames = 0;

}  // namespace

// Members are built in declaration order, and the initializers read budgets, svg_module and fonts,
// so those must stay declared above layouts, glyph_pictures and images. Destruction runs in
// reverse, taking images down before the fonts and module they were built from.
struct RenderContext::Parts {
  explicit Parts(const RenderOptions& options)
      : budgets(options.budgets),
        svg_module(svg_renderer::kModule, options.svg_module ? options.svg_module : QM_SVG_MODULE),
        syntax_module(syntax_highlighter::kModule,
                      options.syntax_module ? options.syntax_module : QM_SYNTAX_MODULE),
        layouts(budgets),
        glyph_pictures(budgets.glyph_picture_bytes),
        images(svg_module, fonts, budgets.image_bytes) {}

  const RenderBudgets budgets;
  platform::Module<svg_renderer::Library> svg_module;
  platform::Module<syntax_highlighter::Highlighter> syntax_module;
  FontResources fonts;
  GlyphShapes glyph_shapes;
  GlyphCache layouts;
  LayoutFlights layout_flights;
  GlyphPictureCache glyph_pictures;
  ImageCache images;
  HighlightMemo highlights;
  // Relaxed order is enough: the counts are read on their own and order no other memory.
  std::atomic<std::uint64_t> jobs_begun{0};
  std::atomic<std::uint64_t> jobs_ended{0};
  std::atomic<std::uint64_t> frames_begun{0};
  std::atomic<std::uint64_t> frames_ended{0};
};

RenderContext::RenderContext(RenderOptions options) : parts_(std::make_unique<Parts>(options)) {}

RenderContext::~RenderContext() = default;

GlyphCache& RenderContext::layouts() {
  return parts_->layouts;
}

LayoutFlights& RenderContext::layout_flights() {
  return parts_->layout_flights;
}

GlyphShapes& RenderContext::glyph_shapes() {
  return parts_->glyph_shapes;
}

GlyphPictureCache& RenderContext::glyph_pictures() {
  return parts_->glyph_pictures;
}

ImageCache& RenderContext::images() {
  return parts_->images;
}

HighlightMemo& RenderContext::highlights() {
  return parts_->highlights;
}

FontResources& RenderContext::fonts() {
  return parts_->fonts;
}

const RenderBudgets& RenderContext::budgets() const {
  return parts_->budgets;
}

common::Result<svg_renderer::Library*> RenderContext::svg() const {
  return parts_->svg_module.get();
}

svg_renderer::Library* RenderContext::try_svg() const {
  return parts_->svg_module.try_get();
}

common::Result<SyntaxRepository*> RenderContext::syntax() const {
  // A module that cannot be opened returns its error from here; otherwise the repository belongs
  // to the opened highlighter.
  QM_TRY(syntax_highlighter::Highlighter * highlighter, parts_->syntax_module.get());
  return &syntax_repository(*highlighter);
}

SyntaxRepository* RenderContext::try_syntax() const {
  syntax_highlighter::Highlighter* highlighter = parts_->syntax_module.try_get();
  return highlighter ? &syntax_repository(*highlighter) : nullptr;
}

void RenderContext::begin_job(bool images_as_now) {
  parts_->jobs_begun.fetch_add(1, std::memory_order_relaxed);
  // Emptying the cache makes this job's frames decode the image files again rather than reuse
  // pictures from earlier jobs.
  if (images_as_now) parts_->images.clear();
}

void RenderContext::begin_frame() {
  parts_->frames_begun.fetch_add(1, std::memory_order_relaxed);
  ThreadPools::process().begin_frame();
}

void RenderContext::idle() {
  ThreadPools::process().empty(ThreadPools::What::kept_buffers);
}

void RenderContext::end_frame() {
  parts_->layouts.trim();
  parts_->frames_ended.fetch_add(1, std::memory_order_relaxed);
}

void RenderContext::end_job() {
  prune_glyph_cache(parts_->layouts);
  parts_->jobs_ended.fetch_add(1, std::memory_order_relaxed);
}

RenderContext::Counts RenderContext::counts() const {
  return Counts{parts_->jobs_begun.load(std::memory_order_relaxed),
                parts_->jobs_ended.load(std::memory_order_relaxed),
                parts_->frames_begun.load(std::memory_order_relaxed),
                parts_->frames_ended.load(std::memory_order_relaxed)};
}

RenderJob::RenderJob(RenderContext& render, Images images) : render_(render) {
  render_.begin_job(images == Images::as_now);
}

RenderJob::~RenderJob() {
  render_.end_job();
}

// Only when no frame is open on this thread does the guard keep the context. Nested guards keep
// null and only move the thread's count, so evaluation and drawing inside one caller's frame begin
// and end it once.
RenderFrame::RenderFrame(RenderContext& render) : outermost_(t_open_frames == 0 ? &render : nullptr) {
  ++t_open_frames;
  if (outermost_) outermost_->begin_frame();
}

RenderFrame::~RenderFrame() {
  if (outermost_) outermost_->end_frame();
  --t_open_frames;
}

}  // namespace renderer_core
