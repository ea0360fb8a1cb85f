#pragma once
// The one place where the `python3` command line of a scene-script run is
// made and how it is started, and the run numbers that live runs and
// export runs share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/child.hpp"

namespace server {

// What `build_python_command` describes: the program, looked up on PATH,
// and its arguments. The child inherits the server's working directory (the
// project) and environment; the caller chooses the standard streams. A
// child whose handle is dropped is not killed (process/child.hpp).
struct PythonCommand {
  std::string program = "python3";
  std::vector<std::string> args;

  // `program` followed by `args`, as `process::spawn` takes them.
  [[nodiscard]] std::vector<std::string> argv() const;
};

// "-m", "quillmote", then "--prologue" and the prologue path when there is
// one, "--debug" when `debug` is set, the script path, the output path and
// the frame rate in decimal.
PythonCommand build_python_command(const std::string& script_path,
                                   const std::optional<std::filesystem::path>& prologue_path,
                                   std::uint32_t fps, bool debug, const std::filesystem::path& output_path);

// How every scene script is started, live or for an export: standard input
// the server's (its tree's process group borrows the terminal's foreground
// to read it when the server runs in the foreground), both output streams
// piped, and its whole process tree tied to it, so that what the script
// starts ends with it, wherever it went (process/child.hpp).
process::SpawnOptions python_spawn_options();

// The next run number: one process-wide counter from 0, taken and
// incremented in one step, for live runs and export runs alike.
std::uint64_t next_run_id();

}  // namespace server
