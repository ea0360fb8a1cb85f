#pragma once
// The one JSON answer of the PDF and package exports: {"success":true,
// "path":P} with 200, or {"success":false,"error":M} with 400 or 500.
// Absent members are left out, never written as null.

#include <optional>
#include <string>

#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace server::exports {

struct ExportResult {
  bool success = false;
  std::optional<std::string> path;
  std::optional<std::string> error;

  // Compact JSON, keys in the order above.
  [[nodiscard]] std::string to_json() const;
  // The JSON answer with status 200; failures set their own status.
  [[nodiscard]] http::Response into_response() const;
};

// {"success":false,"error":message} with `status`.
http::Response export_failure(unsigned status, std::string message);

// The answer to a sequence without usable scene files: 400.
http::Response no_scene_files_response(std::string message);

}  // namespace server::exports
