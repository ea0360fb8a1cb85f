/*
 * Collects evaluated scenes as PDF pages over one or more add_pages calls. write then draws them
 * all as one document and replaces the output file only after the whole PDF has been rendered.
 */
#include "server/render/frame_pdf.hpp"

#include <string_view>
#include <utility>

#include "engine/eval.hpp"
#include "renderer_core/render_context.hpp"
#include "renderer_pdf/render_pdf.hpp"

namespace server {

common::Status FramePdf::add_pages(const engine::Animation& animation, const FrameList& frames) {
  const renderer_core::RenderJob render_job(render_);
  pages_.reserve(pages_.size() + static_cast<std::size_t>(frames.size()));
  // A missing module reads as no picture and is noted in missed_, so only drawing the document can
  // fail on it. An evaluation failure returns at once, with the pages of earlier frames still kept
  // in pages_.
  for (std::uint64_t i = 0; i < frames.size(); ++i) {
    // Each page's evaluation is a frame of its own.
    QM_TRY(renderer_core::RenderScene page,
           engine::build_scene(render_, animation, frames[i], std::nullopt,
                               engine::MissingModule::reads_as_no_picture, &missed_));
    pages_.push_back(std::move(page));
  }
  return {};
}

common::Status FramePdf::write(const std::filesystem::path& output,
                               const platform::ReplaceOptions& options) const {
  QM_TRY(renderer_pdf::PdfBytes document,
         renderer_pdf::render_pdf(render_, std::span<const renderer_core::RenderScene>(pages_)));
  return platform::replace_file(
      output, std::string_view(reinterpret_cast<const char*>(document.data()), document.size()), options);
}

}  // namespace server
