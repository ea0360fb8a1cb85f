/*
 * Registers each project-server endpoint, pairing an HTTP method and path with its handler;
 * open_command.cpp hands this function to server::open_project as its route callback.
 */
#include "app/routes.hpp"

#include "server/export/document_export.hpp"
#include "server/export/video_export.hpp"
#include "server/live/ws_handler.hpp"
#include "server/project_server/cancel_frames.hpp"
#include "server/project_server/frame_previews.hpp"
#include "server/project_server/project_files.hpp"
#include "server/project_server/project_tree.hpp"
#include "server/project_server/scene_trees.hpp"

namespace app {

// One line per route, in the order of the table.
void add_project_routes(server::ProjectRoutes& routes) {
  // The live-editing WebSocket route is a GET, as a WebSocket upgrade request always is.
  routes.get("/ws", server::ws_handler);
  routes.get("/ls", server::ls_handler);
  // The same /file path is registered twice, GET for reading and PUT for writing, told apart only
  // by method.
  routes.get("/file", server::read_file_handler);
  routes.put("/file", server::write_file_handler);
  routes.post("/new-file", server::new_file_handler);
  routes.post("/new-dir", server::new_dir_handler);
  routes.get("/frame/{n}", server::frame_handler);
  routes.get("/frames", server::frames_handler);
  routes.post("/cancel-frames", server::cancel_frames_handler);
  routes.get("/tree/{n}", server::scene_tree_handler);
  routes.get("/trees", server::scene_trees_handler);
  routes.get("/node-bounds", server::node_bounds_handler);
  // Every export route is a POST whose handler comes from server::exports.
  routes.post("/export-video", server::exports::export_video_handler);
  routes.post("/export-seq-video", server::exports::export_seq_video_handler);
  routes.post("/export-player", server::exports::export_player_handler);
  routes.post("/export-pdf", server::exports::export_pdf_handler);
}

}  // namespace app
