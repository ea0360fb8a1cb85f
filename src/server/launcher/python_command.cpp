/*
 * Builds the python3 command line for a scene-script run and the spawn options it starts with, and
 * hands out process-wide run numbers.
 */
#include "server/launcher/python_command.hpp"

#include <atomic>

namespace server {

std::vector<std::string> PythonCommand::argv() const {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

PythonCommand build_python_command(const std::string& script_path,
                                   const std::optional<std::filesystem::path>& prologue_path,
                                   std::uint32_t fps, bool debug, const std::filesystem::path& output_path) {
  PythonCommand command;
  // Example: prologue "p.py", debug, script "s.qmpy", output "o.json" and fps 30 give python3 -m
  // quillmote --prologue p.py --debug s.qmpy o.json 30.
  command.args = {"-m", "quillmote"};
  if (prologue_path) {
    command.args.push_back("--prologue");
    command.args.push_back(prologue_path->native());
  }
  if (debug) command.args.push_back("--debug");
  command.args.push_back(script_path);
  command.args.push_back(output_path.native());
  command.args.push_back(std::to_string(fps));
  return command;
}

process::SpawnOptions python_spawn_options() {
  process::SpawnOptions options;
  options.stdin_mode = process::Stdio::Inherit;
  options.stdout_mode = process::Stdio::Pipe;
  options.stderr_mode = process::Stdio::Pipe;
  options.whole_process_tree = true;
  return options;
}

std::uint64_t next_run_id() {
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order suffices because callers need only distinct numbers; fetch_add returns the old
  // value, so the first id is 0.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace server
