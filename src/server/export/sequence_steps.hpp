#pragma once
// The steps that the three sequence exports share, from reading the sequence
// file to the last scene-script run: what they leave is a working directory
// holding one animation JSON file per scene script, in sequence order.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "server/project_server/app_state.hpp"

namespace server::exports {

// A step that ends an export: the status of the result routes (400 or 500)
// and the text that every route reports.
struct ExportFailure {
  unsigned status = 500;
  std::string message;
};

// What the scene-script runs produced.
struct SceneJsonFiles {
  std::filesystem::path work_dir;
  std::vector<std::filesystem::path> json_files;  // "scene_I.json", in sequence order
  std::uint32_t fps = 1;                          // the frame rate the scripts ran with
};

// Where a route wants its files.
struct SequenceLayout {
  std::string prefix;                // of the working directory's name
  std::vector<std::string> subdirs;  // made inside it
  std::string json_subdir;           // where the scene JSON files go; empty: the directory itself
};

// Reads and parses the sequence at `seq_path` (400s), raises `fps` 0 to 1,
// resolves the configured prologue, makes the working directory ("Failed to
// create temp dir: …", 500) and runs every scene script into it, one after
// another ("Failed to process 'PATH': …", 500, with the directory removed
// first). On success the caller owns the directory and removes it.
boost::asio::awaitable<std::variant<SceneJsonFiles, ExportFailure>> run_sequence_scripts(
    AppState state, std::string seq_path, std::uint32_t fps, SequenceLayout layout);

}  // namespace server::exports
