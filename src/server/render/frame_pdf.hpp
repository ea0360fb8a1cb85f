#pragma once
// The one PDF of frames, for `render-pdf` and the PDF export (as the frame
// job is the one PNG frame): frames of one or more animations evaluated one
// after another, in the order given, become the pages of one document, which
// replaces its file at once when every page is ready, so that a failing run
// leaves an existing file as it was. Everything runs on the calling thread,
// a blocking one.
//
//   FramePdf pdf(render);
//   QM_TRY_VOID(pdf.add_pages(animation, frames));   // once per animation
//   QM_TRY_VOID(pdf.write(output));
//
// The pages are held as evaluated scenes until the document is drawn.

#include <filesystem>
#include <vector>

#include "common/result.hpp"
#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "renderer_core/render_context_fwd.hpp"
#include "renderer_core/scene/scene.hpp"
#include "server/render/render_frames.hpp"

namespace server {

class FramePdf {
 public:
  // The pages are evaluated and drawn with `render`, which outlives this.
  explicit FramePdf(renderer_core::RenderContext& render) : render_(render) {}

  // Evaluates the listed frames of `animation` as the next pages, stopping at
  // the first failure, whose message (the evaluation's) is the error. A job
  // of the render context (renderer_core::RenderJob), so that the pages show
  // the image files as they are now; each page is a frame. A picture whose
  // module cannot be had reads as none here (only drawing it fails the
  // document); the first such module's error is kept.
  common::Status add_pages(const engine::Animation& animation, const FrameList& frames);

  // The error of the first module whose picture the pages read as none, if
  // any: `render-pdf` ends with it whenever the document fails, as any
  // command whose run could not have a module it needed.
  [[nodiscard]] const engine::MissedModule& missed_module() const { return missed_; }

  // Draws the pages (one blank page without any) as one PDF and replaces
  // `output` with it; the output's directory is not created. Fails with the
  // renderer's message ("invalid scene dimensions", …) or the write's system
  // text.
  [[nodiscard]] common::Status write(const std::filesystem::path& output,
                                     const platform::ReplaceOptions& options = {}) const;

 private:
  renderer_core::RenderContext& render_;
  std::vector<renderer_core::RenderScene> pages_;
  engine::MissedModule missed_;
};

}  // namespace server
