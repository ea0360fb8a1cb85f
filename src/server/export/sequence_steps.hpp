#pragma once
// The steps that the three sequence exports share, from reading the sequence
// file to the last scene-script run: what they leave is a working directory
// holding one animation JSON file per scene script, in sequence order.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/project_server/app_state.hpp"

namespace server::exports {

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

// Reads and parses the sequence at `seq_path` (a failure of kind
// `invalid_input`, whatever stopped the read), raises `fps` 0 to 1, resolves
// the configured prologue, makes the working directory ("Failed to create
// temp dir: …") and runs every scene script into it, one after another
// ("Failed to process 'PATH': …", with the directory removed first). Every
// route reports the error's text. On success the caller owns the directory
// and removes it.
boost::asio::awaitable<common::Result<SceneJsonFiles>> run_sequence_scripts(AppState state,
                                                                            std::string seq_path,
                                                                            std::uint32_t fps,
                                                                            SequenceLayout layout);

}  // namespace server::exports
