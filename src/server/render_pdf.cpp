// `render-pdf`: the listed frames of an animation file (every frame without
// a list) evaluated one after another on one blocking thread and written as
// one PDF, a page per entry in list order. Nothing is written until the
// whole document is ready, and then it replaces the output file at once, so
// a failing run leaves an existing file as it was.

#include <memory>
#include <string>
#include <vector>

#include "engine/eval.hpp"
#include "platform/file_io.hpp"
#include "renderer_pdf/render_pdf.hpp"
#include "server/blocking.hpp"
#include "server/commands.hpp"
#include "server/exit.hpp"
#include "server/render_frames.hpp"
#include "server/render_resources.hpp"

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
  }
  prune_render_layout_cache();
  QM_TRY(renderer_pdf::PdfBytes document, renderer_pdf::render_pdf(scenes));
  return platform::replace_file(
      output_file, std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

}  // namespace

boost::asio::awaitable<void> run_render_pdf(cli::RenderPdf command) {
  std::shared_ptr<const engine::Animation> animation = co_await load_animation_file(command.json_path);
  load_command_fonts(command.font_dirs, command.font_aliases);

  auto frames = std::make_shared<const FrameList>(std::move(command.frames), animation->frame_count());
  const std::uint64_t count = frames->size();
  const std::string shown = command.output_file.native();
  auto job = [animation, frames, output = std::move(command.output_file)] {
    return render_pdf_blocking(*animation, *frames, output);
  };
  common::Result<common::Status> outcome = co_await spawn_blocking(std::move(job));
  if (!outcome) exit_with_error("PDF task panicked: " + outcome.error().message);
  if (!outcome.value()) exit_with_error(outcome.value().error().message);

  print_out("rendered " + std::to_string(count) + " frame(s) to PDF at " + shown + "\n");
}

}  // namespace server
