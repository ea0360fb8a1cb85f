/*
 * Builds the JSON answers of the PDF and package exports; failures reuse the success shape and
 * then override its status.
 */
#include "server/export/export_result.hpp"

#include "common/json_writer.hpp"

namespace server::exports {

std::string ExportResult::to_json() const {
  std::string out;
  common::JsonWriter w(out);
  w.begin_object().field("success", success);
  if (path) w.field("path", std::string_view(*path));
  if (error) w.field("error", std::string_view(*error));
  w.end_object();
  return out;
}

http::Response ExportResult::into_response() const {
  return http::Response::json(200, to_json());
}

http::Response export_failure(unsigned status, std::string message) {
  http::Response res =
      ExportResult{.success = false, .path = std::nullopt, .error = std::move(message)}.into_response();
  // into_response always sets 200, so the status is replaced afterwards; a rejected filename, for
  // example, gets 400.
  res.status = status;
  return res;
}

http::Response no_scene_files_response(std::string message) {
  return export_failure(400, std::move(message));
}

}  // namespace server::exports
