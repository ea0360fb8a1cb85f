// `render-pdf`: the listed frames of an animation file (every frame without
// a list) evaluated one after another on one blocking thread and written as
// one PDF, a page per entry in list order. Nothing is written until the
// whole document is ready, and then it replaces the output file at once, so
// a failing run leaves an existing file as it was.

#include <memory>

#include "platform/interrupt.hpp"
#include "renderer_core/render_context.hpp"
#include "server/render/batch.hpp"
#include "server/render/frame_pdf.hpp"
#include "server/render/render_frames.hpp"
#include "server/render/render_resources.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/job_failure.hpp"

namespace server {

boost::asio::awaitable<common::Result<std::uint64_t>> render_pdf_command(RenderPdfOptions options) {
  (void)platform::install_interrupt_cleanup();
  QM_CO_TRY(std::shared_ptr<const engine::Animation> animation,
            co_await load_animation_file(options.json_path));
  auto render = std::make_shared<renderer_core::RenderContext>();
  load_command_fonts(*render, options.font_dirs, options.font_aliases);

  auto frames = std::make_shared<const FrameList>(std::move(options.frames), animation->frame_count());
  const std::uint64_t count = frames->size();
  auto job = [render = std::move(render), animation, frames,
              output = std::move(options.output_file)]() -> common::Status {
    FramePdf pdf(*render);
    common::Status made = pdf.add_pages(*animation, *frames);
    if (made) made = pdf.write(output);
    // A run that could not have a module its pages needed ends so, whatever
    // failed (app/exit.hpp).
    if (!made && pdf.missed_module()) return common::Status(*pdf.missed_module());
    return made;
  };
  common::Status outcome = co_await spawn_blocking(std::move(job));
  if (!outcome) co_return job_error(outcome.error(), kRenderPdfJob);
  co_return count;
}

}  // namespace server
