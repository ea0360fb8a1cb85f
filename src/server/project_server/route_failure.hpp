#pragma once
// How the project server's routes answer a failure that reaches them (a
// blocking job's, a reload's, a sequence's): the one place where an error's
// kind becomes an HTTP status with the route's own text, and where the
// warning the server logs for it (target "server::service") is worded. A
// route names its row and answers with what the row gives; a new kind is a
// decision in the rows that tell kinds apart, a new route a row of its own.
//
//   row             kind               status  answer               warning
//   read_file       not_found          404     "file not found"
//                   any other          500     "could not read file"
//   file_job        any                500     the message (*)
//   config_reload   any                422     the message (*)
//   scene_tree      ended_abnormally   500     "build failed"       "tree_handler panicked: MESSAGE"
//                   any other          500     the message          "build_scene failed in tree_handler",
//                                                                   the request's fields
//   scene_trees     as scene_tree, with "trees_handler"
//   node_bounds     any                500     "build failed"       "node_bounds_handler panicked: MESSAGE"
//   frame           ended_abnormally,  500     "render failed"      "internal error: MESSAGE"
//                   cannot_draw,
//                   module_missing
//                   any other          500     "render failed"      "rending failed: MESSAGE"
//   frames          any                500     "render failed"      "parallel frame render failed: MESSAGE"
//   export_sequence invalid_input      400     the message
//                   any other          500     the message
//   pdf_export      any                500     "PDF task panicked: MESSAGE", "Failed to create PDF: MESSAGE"
//   package_export  any                500     "Package task panicked: MESSAGE",
//                                              "Failed to create package: MESSAGE"
//
// (*) "background task failed" for a job that ended abnormally. The words
// of the jobs' failures are runtime/job_failure.hpp's; the extractors'
// refusals of a request are the HTTP framework's own (http/extract.hpp).

#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/log.hpp"
#include "common/result.hpp"
#include "server/http/response.hpp"

namespace server {

enum class FailingRoute : std::uint8_t {
  read_file,        // GET /file
  file_job,         // PUT /file, POST /new-file, POST /new-dir: the file-system job
  config_reload,    // PUT /file of quillmote.toml: the configuration's reload
  scene_tree,       // GET /tree/{n}
  scene_trees,      // GET /trees
  node_bounds,      // GET /node-bounds
  frame,            // GET /frame/{n}
  frames,           // GET /frames
  export_sequence,  // POST /export-pdf, /export-player: the sequence's scene scripts
  pdf_export,       // POST /export-pdf: the document's job
  package_export,   // POST /export-player: the package's job
};

struct FailureAnswer {
  unsigned status = 500;
  std::string text{};     // the answer's
  std::string warning{};  // none when empty
  // The warning goes with the fields the route logs its request with.
  bool request_fields = false;
};

// The row of `route` for `error`.
FailureAnswer answer_failure(FailingRoute route, const common::Error& error);

// The plain-text answer of `route` to `error`, its warning logged first;
// `fields` are the request's (and the error's), for a warning that names
// them.
http::Response failure_response(FailingRoute route, const common::Error& error,
                                std::initializer_list<common::log::Field> fields = {});

}  // namespace server
