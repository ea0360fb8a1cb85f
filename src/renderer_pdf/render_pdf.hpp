#pragma once
// Evaluated scenes as one PDF document, one page per scene at the scene's
// size (one scene unit is one point). Shapes, paths and text (as glyph
// outlines) become vector drawing, pictures embedded images (each once per
// document however many pages show it), SVG drawings vector graphics.
//
// One call runs on one thread; several calls may run at once on different
// threads. Nothing survives a call; it draws with the caches of the render
// context it is given, which it clears none of, and ends each page as a
// frame of a run ends (RenderContext::end_frame).

#include <cairo.h>

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "renderer_core/scene/scene.hpp"

namespace renderer_pdf {

using PdfBytes = std::vector<std::uint8_t>;

// The document's bytes. Fails with "invalid scene dimensions" when a scene's
// width or height is not a positive finite 32-bit float (whatever the other
// scenes), with "PDF serialization error: …" when the writer fails, or with
// the module's error (`module_missing`) for code or a drawing whose module
// `render` cannot have (a page's first such node's, once the page is drawn). An
// empty list gives one blank page of 595 × 842 points.
[[nodiscard]] common::Result<PdfBytes> render_pdf(renderer_core::RenderContext& render,
                                                  std::span<const renderer_core::RenderScene* const> scenes);
[[nodiscard]] common::Result<PdfBytes> render_pdf(renderer_core::RenderContext& render,
                                                  std::span<const renderer_core::RenderScene> scenes);

// "PDF serialization error: " and the writer's description of `status`.
[[nodiscard]] common::Error pdf_serialization_error(cairo_status_t status);

}  // namespace renderer_pdf
