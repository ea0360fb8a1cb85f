#pragma once
// One python3 run of an export: a scene script turned into animation JSON.
// The runs of an export are awaited one after another; none of them is ever
// killed (dropping the wait leaves the process running to its end).

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/process.hpp"

namespace server::exports {

// Far more than a traceback.
inline constexpr std::size_t kKeptStderrBytes = 64 * 1024;

// Runs `python3 -m quillmote [--prologue P] SCRIPT OUT FPS` (the debug flag
// off) and waits for it without holding a thread, standard input
// inherited. Of its output only the last `kKeptStderrBytes` of standard
// error are kept (for the error text); standard output is read and
// dropped. The script leads a process group of its own, ended a short
// grace after the script (so a child it left holding its output cannot
// hold the export). Logs INFO "run_python_to_json for player package"
// (target server::package, fields run_id and path), the one text of every
// export. Errors: "failed to spawn python3: " and the system's text;
// "python3 exited with code Some(N): " (None for a signal) and its
// standard error, trimmed; "python3 did not produce output file".
boost::asio::awaitable<common::Status> run_python_to_json(std::string script_path,
                                                          std::filesystem::path output_path,
                                                          std::optional<std::filesystem::path> prologue,
                                                          std::uint32_t fps);

// "Some(N)", or "None" for a run that a signal ended.
std::string exit_code_text(const platform::ExitStatus& status);

}  // namespace server::exports
