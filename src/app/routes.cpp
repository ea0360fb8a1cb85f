#include "app/routes.hpp"

#include "server/export/document_export.hpp"
#include "server/export/video_export.hpp"
#include "server/live/ws_handler.hpp"
#include "server/service/cancel_frames.hpp"

namespace app {

// One line per route, in the order of the table. Paths whose route has not
// landed yet answer 404 from the static files; they are listed in their
// places as comments.
void add_project_routes(server::http::Router& router) {
  router.get("/ws", server::ws_handler);
  // GET  /ls                ls_handler
  // GET  /file              read_file_handler
  // PUT  /file              write_file_handler
  // POST /new-file          new_file_handler
  // POST /new-dir           new_dir_handler
  // GET  /frame/{n}         frame_handler
  // GET  /frames            frames_handler
  router.post("/cancel-frames", server::cancel_frames_handler);
  // GET  /tree/{n}          tree_handler
  // GET  /trees             trees_handler
  // GET  /node-bounds       node_bounds_handler
  router.post("/export-video", server::exports::export_video_handler);
  router.post("/export-seq-video", server::exports::export_seq_video_handler);
  router.post("/export-player", server::exports::export_player_handler);
  router.post("/export-pdf", server::exports::export_pdf_handler);
}

}  // namespace app
