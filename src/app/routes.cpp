#include "app/routes.hpp"

#include "server/export/document_export.hpp"
#include "server/export/video_export.hpp"
#include "server/live/ws_handler.hpp"
#include "server/service/cancel_frames.hpp"
#include "server/service/frame_previews.hpp"
#include "server/service/project_files.hpp"
#include "server/service/project_tree.hpp"
#include "server/service/scene_trees.hpp"

namespace app {

// One line per route, in the order of the table.
void add_project_routes(server::http::Router& router) {
  router.get("/ws", server::ws_handler);
  router.get("/ls", server::ls_handler);
  router.get("/file", server::read_file_handler);
  router.put("/file", server::write_file_handler);
  router.post("/new-file", server::new_file_handler);
  router.post("/new-dir", server::new_dir_handler);
  router.get("/frame/{n}", server::frame_handler);
  router.get("/frames", server::frames_handler);
  router.post("/cancel-frames", server::cancel_frames_handler);
  router.get("/tree/{n}", server::scene_tree_handler);
  router.get("/trees", server::scene_trees_handler);
  router.get("/node-bounds", server::node_bounds_handler);
  router.post("/export-video", server::exports::export_video_handler);
  router.post("/export-seq-video", server::exports::export_seq_video_handler);
  router.post("/export-player", server::exports::export_player_handler);
  router.post("/export-pdf", server::exports::export_pdf_handler);
}

}  // namespace app
