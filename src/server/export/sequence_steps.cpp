/*
 * Runs the shared front half of a sequence export as one coroutine. The sequence file is loaded on
 * the blocking pool, and the frame rate and prologue are settled once. A working directory is
 * made, then each scene script is run in turn to its own numbered JSON file. Failures come back as
 * the variant's second alternative, carrying a 400 or 500 status with the message.
 */
#include "server/export/sequence_steps.hpp"

#include "server/export/python_run.hpp"
#include "server/export/sequence_file.hpp"
#include "server/export/work_dir.hpp"
#include "server/runtime/blocking.hpp"

namespace server::exports {

namespace {

using Outcome = std::variant<SceneJsonFiles, ExportFailure>;

Outcome failure(unsigned status, std::string message) {
  return Outcome(std::in_place_index<1>, ExportFailure{status, std::move(message)});
}

}  // namespace

boost::asio::awaitable<Outcome> run_sequence_scripts(AppState state, std::string seq_path, std::uint32_t fps,
                                                     SequenceLayout layout) {
  auto load = [path = std::filesystem::path(seq_path)] { return load_sequence(path); };
  common::Result<SequenceFile> sequence = co_await spawn_blocking_flat(std::move(load));
  // Every load failure, whether from the read, the UTF-8 check or the parse, maps to status 400.
  if (!sequence) co_return failure(400, std::move(sequence).error().message);

  const std::uint32_t run_fps = python_fps(fps);
  const std::optional<std::string> prologue_name = state.config().prologue;
  const std::optional<std::filesystem::path> prologue = resolve_prologue(prologue_name);

  common::Result<std::filesystem::path> made = co_await make_work_dir(layout.prefix, layout.subdirs);
  if (!made) co_return failure(500, made.error().prefixed("Failed to create temp dir: ").message);

  SceneJsonFiles out{.work_dir = std::move(made).value(), .json_files = {}, .fps = run_fps};
  const std::filesystem::path json_dir =
      layout.json_subdir.empty() ? out.work_dir : out.work_dir / layout.json_subdir;
  const std::vector<std::string>& scripts = sequence->scene_files;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // Files are named by position, so the first script writes scene_0.json, and a script listed
    // twice still gets two separate files.
    std::filesystem::path json_path = json_dir / ("scene_" + std::to_string(i) + ".json");
    common::Status ran = co_await run_python_to_json(scripts[i], json_path, prologue, run_fps);
    if (!ran) {
      // The directory is removed before the failure is returned, so a failed run leaves no partial
      // JSON files behind.
      co_await remove_work_dir(out.work_dir);
      co_return failure(500, "Failed to process '" + scripts[i] + "': " + ran.error().message);
    }
    out.json_files.push_back(std::move(json_path));
  }
  co_return Outcome(std::in_place_index<0>, std::move(out));
}

}  // namespace server::exports
