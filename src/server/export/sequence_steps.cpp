#include "server/export/sequence_steps.hpp"

#include "server/export/python_run.hpp"
#include "server/export/sequence_file.hpp"
#include "server/export/work_dir.hpp"
#include "server/runtime/blocking.hpp"

namespace server::exports {

boost::asio::awaitable<common::Result<SceneJsonFiles>> run_sequence_scripts(AppState state,
                                                                            std::string seq_path,
                                                                            std::uint32_t fps,
                                                                            SequenceLayout layout) {
  auto load = [path = std::filesystem::path(seq_path)] { return load_sequence(path); };
  common::Result<SequenceFile> sequence = co_await spawn_blocking(std::move(load));
  if (!sequence) co_return std::move(sequence).error().as(common::ErrorKind::invalid_input);

  const std::uint32_t run_fps = python_fps(fps);
  const std::optional<std::string> prologue_name = state.config().prologue;
  const std::optional<std::filesystem::path> prologue = resolve_prologue(prologue_name);

  common::Result<std::filesystem::path> made = co_await make_work_dir(layout.prefix, layout.subdirs);
  if (!made) co_return made.error().prefixed("Failed to create temp dir: ");

  SceneJsonFiles out{.work_dir = std::move(made).value(), .json_files = {}, .fps = run_fps};
  const std::filesystem::path json_dir =
      layout.json_subdir.empty() ? out.work_dir : out.work_dir / layout.json_subdir;
  const std::vector<std::string>& scripts = sequence->scene_files;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    std::filesystem::path json_path = json_dir / ("scene_" + std::to_string(i) + ".json");
    common::Status ran = co_await run_python_to_json(scripts[i], json_path, prologue, run_fps);
    if (!ran) {
      co_await remove_work_dir(out.work_dir);
      co_return common::Error("Failed to process '" + scripts[i] + "': " + ran.error().message);
    }
    out.json_files.push_back(std::move(json_path));
  }
  co_return out;
}

}  // namespace server::exports
