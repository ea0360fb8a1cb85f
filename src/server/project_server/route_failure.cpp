#include "server/project_server/route_failure.hpp"

#include <utility>

#include "server/render/frame_job.hpp"
#include "server/runtime/job_failure.hpp"

namespace server {

namespace {

constexpr const char* kTarget = "server::service";

FailureAnswer scene_tree_failure(const common::Error& error, const JobWords& job, std::string_view handler) {
  if (error.kind == common::ErrorKind::ended_abnormally)
    return {.status = 500, .text = "build failed", .warning = job_error(error, job).message};
  return {.status = 500,
          .text = error.message,
          .warning = "build_scene failed in " + std::string(handler),
          .request_fields = true};
}

}  // namespace

FailureAnswer answer_failure(FailingRoute route, const common::Error& error) {
  using common::ErrorKind;
  switch (route) {
    case FailingRoute::read_file:
      // Only a missing file or directory is "not found": a directory, a file
      // that cannot be read or that is not UTF-8, and a failed job are not.
      if (error.kind == ErrorKind::not_found) return {.status = 404, .text = "file not found"};
      return {.status = 500, .text = "could not read file"};
    case FailingRoute::file_job:
      return {.status = 500, .text = job_error(error, kQuietJob).message};
    case FailingRoute::config_reload:
      return {.status = 422, .text = job_error(error, kQuietJob).message};
    case FailingRoute::scene_tree:
      return scene_tree_failure(error, kSceneTreeJob, "tree_handler");
    case FailingRoute::scene_trees:
      return scene_tree_failure(error, kSceneTreesJob, "trees_handler");
    case FailingRoute::node_bounds:
      return {.status = 500, .text = "build failed", .warning = job_error(error, kNodeBoundsJob).message};
    case FailingRoute::frame: {
      // A job that ended abnormally and a frame that cannot be drawn (its
      // pixmap, a module it needs) are faults of the job; a frame that
      // fails to evaluate or encode is the frame's own failure.
      const bool job_fault = error.kind == ErrorKind::ended_abnormally || is_drawing_fault(error.kind);
      return {.status = 500,
              .text = "render failed",
              .warning = error.prefixed(job_fault ? "internal error: " : "rending failed: ").message};
    }
    case FailingRoute::frames:
      return {.status = 500,
              .text = "render failed",
              .warning = error.prefixed("parallel frame render failed: ").message};
    case FailingRoute::export_sequence:
      // A sequence that cannot be used is the request's fault.
      return {.status = error.kind == ErrorKind::invalid_input ? 400u : 500u, .text = error.message};
    case FailingRoute::pdf_export:
      return {.status = 500, .text = job_error(error, kPdfExportJob).message};
    case FailingRoute::package_export:
      return {.status = 500, .text = job_error(error, kPackageExportJob).message};
  }
  return {.status = 500, .text = error.message};
}

http::Response failure_response(FailingRoute route, const common::Error& error,
                                std::initializer_list<common::log::Field> fields) {
  FailureAnswer answer = answer_failure(route, error);
  constexpr common::log::Level kLevel = common::log::Level::Warn;
  if (!answer.warning.empty() && common::log::may_log(kLevel) && common::log::enabled(kLevel, kTarget)) {
    common::log::emit(kLevel, kTarget, answer.warning,
                      answer.request_fields ? fields : std::initializer_list<common::log::Field>{});
  }
  return http::Response::text(answer.status, std::move(answer.text));
}

}  // namespace server
