// `render-pdf`: the listed frames of an animation file (every frame without
// a list) evaluated one after another on one blocking thread and written as
// one PDF, a page per entry in list order. Nothing is written until the
// whole document is ready, and then it replaces the output file at once, so
// a failing run leaves an existing file as it was.

#include "renderer_pdf/render_pdf.hpp"

#include <memory>
#include <string>
#include <vector>

#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "platform/interrupt.hpp"
#include "server/render/batch.hpp"
#include "server/render/render_frames.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/blocking.hpp"

namespace server {

namespace {

// The blocking body: clears the image cache, builds every listed frame
// (stopping at the first failure), prunes the layout cache, renders the
// document and replaces the output file with it. The output's directory is
// not created.
common::Status render_pdf_blocking(const engine::Animation& animation, const FrameList& frames,
                                   const std::filesystem::path& output_file) {
  clear_render_image_cache();
  std::vector<renderer_core::RenderScene> scenes;
  scenes.reserve(static_cast<std::size_t>(frames.size()));
  for (std::uint64_t i = 0; i < frames.size(); ++i) {
    QM_TRY(renderer_core::RenderScene scene, engine::build_scene(animation, frames[i]));
    scenes.push_back(std::move(scene));
    trim_render_layout_cache();
  }
  prune_render_layout_cache();
  QM_TRY(renderer_pdf::PdfBytes document, renderer_pdf::render_pdf(scenes));
  return platform::replace_file(
      output_file, std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

}  // namespace

boost::asio::awaitable<common::Result<std::uint64_t>> render_pdf_command(RenderPdfOptions options) {
  (void)platform::install_interrupt_cleanup();
  QM_CO_TRY(std::shared_ptr<const engine::Animation> animation,
            co_await load_animation_file(options.json_path));
  load_command_fonts(options.font_dirs, options.font_aliases);

  auto frames = std::make_shared<const FrameList>(std::move(options.frames), animation->frame_count());
  const std::uint64_t count = frames->size();
  auto job = [animation, frames, output = std::move(options.output_file)] {
    return render_pdf_blocking(*animation, *frames, output);
  };
  common::Status outcome = co_await spawn_blocking(std::move(job));
  if (!outcome) co_return prefix_job_error(outcome.error(), "PDF task panicked: ");
  co_return count;
}

}  // namespace server
