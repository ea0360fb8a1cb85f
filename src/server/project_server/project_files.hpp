#pragma once
// The editor's file routes: GET and PUT /file, POST /new-file and
// POST /new-dir. Every path is relative to the project directory (the
// current directory while serving) and must keep to the project path rule
// (project_path.hpp); all file-system work runs on the blocking pool.
//
// PUT /file records the save (AppState::record_save) before it writes, so the file
// watcher does not report the editor's own save back to it; saving a file
// named exactly `quillmote.toml` (anywhere) reloads the project directory's
// configuration (config_reload.hpp).
//
// File-system failures answer with the system's text,
// "No such file or directory (os error 2)"; a blocking job that ends
// abnormally with "background task failed".

#include <boost/asio/awaitable.hpp>
#include <string>
#include <tuple>

#include "common/json_reader.hpp"
#include "common/result.hpp"
#include "server/http/extract.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"
#include "server/project_server/app_state.hpp"

namespace server {

struct FileQuery {
  std::string path;
  static constexpr auto query_fields() { return std::tuple{http::field("path", &FileQuery::path)}; }
};

struct NewItemBody {
  std::string dir;   // "" or "." for the project directory
  std::string name;  // one path component
};

// The JSON object {"dir": text, "name": text}; other keys are skipped.
common::Result<NewItemBody> read_new_item_body(common::json::Reader& reader);

// 200 with the text; 400 "invalid path"; 404 "file not found"; 500 "could
// not read file" (a directory, anything but a regular file, text that is
// not UTF-8, or another failure).
boost::asio::awaitable<http::Response> read_file_handler(AppState state, http::Request& req);
// 204; 400 "invalid path"; 500 with the error's text; 422 with the
// error's text when the configuration reload fails.
boost::asio::awaitable<http::Response> write_file_handler(AppState state, http::Request& req);
// 204; 400 "invalid path"; 409 "already exists"; 500 with the error's text.
// The file is created exclusively, so neither an existing name nor a
// dangling link is ever written through.
boost::asio::awaitable<http::Response> new_file_handler(AppState state, http::Request& req);
// 204; 400 "invalid path"; 409 "already exists"; 500 with the error's text.
// One directory; its parent must exist.
boost::asio::awaitable<http::Response> new_dir_handler(AppState state, http::Request& req);

}  // namespace server
