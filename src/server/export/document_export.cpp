#include "server/export/document_export.hpp"

#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "engine/animation_file.hpp"
#include "engine/animdef.hpp"
#include "package/write_package.hpp"
#include "server/export/export_result.hpp"
#include "server/export/filename_rule.hpp"
#include "server/export/sequence_steps.hpp"
#include "server/export/work_dir.hpp"
#include "server/http/extract.hpp"
#include "server/project_server/route_failure.hpp"
#include "server/render/frame_pdf.hpp"
#include "server/render/render_frames.hpp"
#include "server/runtime/blocking.hpp"

namespace server::exports {

namespace {

// The scene JSON files go to the working directory itself.
SequenceLayout flat_layout(std::string_view prefix) {
  return SequenceLayout{.prefix = std::string(prefix), .subdirs = {}, .json_subdir = {}};
}

// What tells the two routes apart, besides their job.
struct DocumentKind {
  std::string_view extension;    // completed onto the output name
  std::string_view work_prefix;  // of the working directory's name
  FailingRoute job;              // how the job's failure is answered
};

constexpr DocumentKind kPdfDocument{
    .extension = ".pdf", .work_prefix = "quillmote-pdf-", .job = FailingRoute::pdf_export};
constexpr DocumentKind kPlayerDocument{
    .extension = ".qmpkg", .work_prefix = "quillmote-pkg-", .job = FailingRoute::package_export};

// {"success":false,"error":…} as the route's row answers `error`.
http::Response route_export_failure(FailingRoute route, const common::Error& error) {
  FailureAnswer answer = answer_failure(route, error);
  return export_failure(answer.status, std::move(answer.text));
}

// The steps of both routes once the body is read: the output name, the
// scene-script runs, "exports", `write_document` on a blocking thread (with
// the scene JSON files, the output path and the frame rate the scripts ran
// with), the working directory removed, the answer.
template <class WriteDocument>
boost::asio::awaitable<http::Response> export_document(AppState state, std::string seq_path,
                                                       std::uint32_t fps, std::string filename,
                                                       DocumentKind kind, WriteDocument write_document) {
  std::optional<std::string> name = apply_filename_rule(filename);
  if (!name) co_return export_failure(400, std::string(kInvalidFilename));
  std::string output_name = complete_extension(std::move(*name), kind.extension);
  SequenceLayout layout = flat_layout(kind.work_prefix);
  common::Result<SceneJsonFiles> scripts =
      co_await run_sequence_scripts(std::move(state), std::move(seq_path), fps, std::move(layout));
  if (!scripts) co_return route_export_failure(FailingRoute::export_sequence, scripts.error());
  SceneJsonFiles files = std::move(scripts).value();

  if (common::Status made = co_await make_exports_dir(); !made) {
    co_await remove_work_dir(files.work_dir);
    co_return export_failure(500, made.error().prefixed("Failed to create exports dir: ").message);
  }
  auto job = [write_document, json_files = std::move(files.json_files),
              output = export_output_path(output_name), ran_fps = files.fps]() mutable {
    return write_document(std::move(json_files), std::move(output), ran_fps);
  };
  common::Result<std::string> outcome = co_await spawn_blocking(std::move(job));
  co_await remove_work_dir(files.work_dir);
  if (!outcome) co_return route_export_failure(kind.job, outcome.error());
  co_return ExportResult{.success = true, .path = std::move(outcome).value(), .error = std::nullopt}
      .into_response();
}

// Blocking: the pages of every scene file in order, one PDF written to
// `output`; returns its path as text.
common::Result<std::string> render_pdf_export_blocking(renderer_core::RenderContext& render,
                                                       std::vector<std::filesystem::path> json_files,
                                                       std::filesystem::path output,
                                                       FrameSelection selection) {
  FramePdf pdf(render);
  for (const std::filesystem::path& path : json_files) {
    // The error does not name the file.
    QM_TRY(engine::AnimationFile file,
           engine::read_animation_file(path, engine::AnimationSource::ScriptOutput));
    const engine::Animation& animation = *file.animation;
    const std::uint32_t total = animation.frame_count();
    QM_TRY_VOID(pdf.add_pages(animation, FrameList(selected_frames(animation, selection), total)));
  }
  QM_TRY_VOID(pdf.write(output, kExportWrite));
  return path_text(output);
}

// Blocking: the package of the scene files at `output`; returns its path as
// text.
common::Result<std::string> write_package_blocking(std::vector<std::filesystem::path> json_files,
                                                   std::filesystem::path output, std::uint32_t fps) {
  QM_TRY_VOID(package::write_package(json_files, fps, output, kExportWrite));
  return path_text(output);
}

}  // namespace

std::vector<std::uint32_t> selected_frames(const engine::Animation& animation, FrameSelection selection) {
  if (selection == FrameSelection::AllFrames) {
    std::vector<std::uint32_t> all(animation.frame_count());
    for (std::uint32_t f = 0; f < all.size(); ++f) all[f] = f;
    return all;
  }
  // Frames past the 32-bit range are past the animation's end as well.
  std::set<std::uint64_t> frames;
  std::uint64_t start = 0;
  for (const engine::SceneSummary& scene : animation.scene_summaries()) {
    for (std::uint32_t cue : scene.cue_frames) frames.insert(start + cue);
    if (selection == FrameSelection::CuePlusKeyFrames) {
      for (std::uint32_t key : scene.key_frames) frames.insert(start + key);
    }
    start += scene.frame_count;
  }
  std::vector<std::uint32_t> out;
  for (std::uint64_t f : frames) {
    if (f > std::numeric_limits<std::uint32_t>::max()) break;
    out.push_back(static_cast<std::uint32_t>(f));
  }
  return out;
}

boost::asio::awaitable<http::Response> export_pdf_handler(AppState state, http::Request& req) {
  QM_CO_TRY(std::string json, co_await http::json_body_text(req));
  QM_CO_TRY(ExportPdfParams params, http::json_shape<ExportPdfParams>(json, read_export_pdf_params));
  const FrameSelection selection = params.frame_selection;
  auto write_pdf = [render = state.render(), selection](std::vector<std::filesystem::path> json_files,
                                                        std::filesystem::path output, std::uint32_t) {
    return render_pdf_export_blocking(*render, std::move(json_files), std::move(output), selection);
  };
  co_return co_await export_document(std::move(state), std::move(params.seq_path), params.fps,
                                     std::move(params.filename), kPdfDocument, write_pdf);
}

boost::asio::awaitable<http::Response> export_player_handler(AppState state, http::Request& req) {
  QM_CO_TRY(std::string json, co_await http::json_body_text(req));
  QM_CO_TRY(ExportPlayerParams params, http::json_shape<ExportPlayerParams>(json, read_export_player_params));
  // The package's frame rate is the one the scripts ran with (0 raised to 1).
  co_return co_await export_document(std::move(state), std::move(params.seq_path), params.fps,
                                     std::move(params.filename), kPlayerDocument, write_package_blocking);
}

}  // namespace server::exports
