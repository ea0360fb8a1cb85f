/*
 * Runs scene scripts under python3 for an export and keeps only a bounded tail of standard error.
 * A failed run becomes an error whose text carries the exit code and that tail. run_python_to_json
 * builds the command, awaits it through run_export_script, and finally checks that the script
 * wrote its output file.
 */
#include "server/export/python_run.hpp"

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "server/export/filename_rule.hpp"
#include "server/launcher/python_command.hpp"
#include "server/runtime/child_process.hpp"

namespace server::exports {

namespace {

constexpr const char* kTarget = "server::package";

// A tail that was cut starts at the next character, not inside one.
std::string_view from_a_character(std::string_view tail, bool cut) {
  std::size_t skip = 0;
  // A cut tail may begin inside a character, so up to three continuation bytes are skipped before
  // the lossy decode.
  while (cut && skip < 3 && skip < tail.size() && (static_cast<unsigned char>(tail[skip]) & 0xC0) == 0x80)
    ++skip;
  return tail.substr(skip);
}

}  // namespace

std::string exit_code_text(const process::ExitStatus& status) {
  if (!status) return "None";
  return "Some(" + std::to_string(*status) + ")";
}

boost::asio::awaitable<common::Result<process::CapturedOutput>> run_export_script(PythonCommand command) {
  process::CaptureOptions capture;
  // No standard output is kept, and standard error keeps its tail, not its head, so the last lines
  // of a traceback survive.
  capture.out.max_bytes = 0;
  capture.err = {.max_bytes = kKeptStderrBytes, .keep_tail = true};
  std::vector<std::string> argv = command.argv();
  co_return co_await run_captured_async(std::move(argv), python_spawn_options(), capture);
}

boost::asio::awaitable<common::Status> run_python_to_json(std::string script_path,
                                                          std::filesystem::path output_path,
                                                          std::optional<std::filesystem::path> prologue,
                                                          std::uint32_t fps) {
  const std::uint64_t run_id = next_run_id();
  QM_INFO(kTarget, "run_python_to_json for player package", common::log::field("run_id", run_id),
          common::log::field("path", script_path));
  PythonCommand command = build_python_command(script_path, prologue, fps, false, output_path);
  common::Result<process::CapturedOutput> ran = co_await run_export_script(std::move(command));
  if (!ran) co_return ran.error().prefixed("failed to spawn python3: ");
  if (ran->status != 0) {
    const std::string err =
        common::utf8_lossy(from_a_character(ran->err, ran->err.size() == kKeptStderrBytes));
    co_return common::Error("python3 exited with code " + exit_code_text(ran->status) + ": " +
                            std::string(trim_unicode_whitespace(err)));
  }
  std::error_code ec;
  // An error from the existence check is treated as the file being absent.
  if (!std::filesystem::exists(output_path, ec))
    co_return common::Error("python3 did not produce output file");
  co_return common::Status{};
}

}  // namespace server::exports
