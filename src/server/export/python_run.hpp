#pragma once
// One python3 run of an export: a scene script turned into animation JSON.
// The runs of an export are awaited one after another; none of them is
// killed while the server runs (dropping the wait leaves the process running
// to its end, and then ends what it left).

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "process/child.hpp"
#include "server/launcher/python_command.hpp"

namespace server::exports {

// Far more than a traceback.
inline constexpr std::size_t kKeptStderrBytes = 64 * 1024;

// Runs `command` (a scene script, started as every scene script is) to
// its end without holding a thread. Of its output only the last
// `kKeptStderrBytes` of standard error are kept (for the error text);
// standard output is read and dropped. The script's whole process tree is
// tied to it: what it left is ended a short grace after the script, and the
// reading stops soon after, so nothing it left holding its output can hold
// the export, and nothing it started outlives it. Errors: the spawn's text,
// or the system's when reading or waiting fails.
boost::asio::awaitable<common::Result<process::CapturedOutput>> run_export_script(PythonCommand command);

// Runs `python3 -m quillmote [--prologue P] SCRIPT OUT FPS` (the debug flag
// off) through `run_export_script`. Logs INFO "run_python_to_json for
// player package" (target server::package, fields run_id and path), the
// one text of every export. Errors: "failed to spawn python3: " and the
// system's text; "python3 exited with code Some(N): " (None for a signal)
// and its standard error, trimmed; "python3 did not produce output file".
boost::asio::awaitable<common::Status> run_python_to_json(std::string script_path,
                                                          std::filesystem::path output_path,
                                                          std::optional<std::filesystem::path> prologue,
                                                          std::uint32_t fps);

// "Some(N)", or "None" for a run that a signal ended.
std::string exit_code_text(const process::ExitStatus& status);

}  // namespace server::exports
