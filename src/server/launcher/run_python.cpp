#include "server/launcher/run_python.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "common/log.hpp"
#include "engine/animation_file.hpp"
#include "platform/file_io.hpp"
#include "process/child.hpp"
#include "server/launcher/python_command.hpp"
#include "server/launcher/run_animation_file.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/child_process.hpp"
#include "server/runtime/line_reader.hpp"
#include "server/runtime/race.hpp"
#include "server/runtime/task.hpp"

namespace server {

namespace asio = boost::asio;
using common::log::debug_field;
using common::log::field;

namespace {

// (Spelled so on purpose: log filters written for this target match it.)
constexpr const char* kTarget = "server::lancher";

std::string exit_code_text(const std::optional<std::int32_t>& code) {
  return code ? std::to_string(*code) : "null";
}

std::string kill_result_text(const BroadcastRecv<KillSignal>& got) {
  switch (got.status) {
    case RecvStatus::Value:
      return "signal";
    case RecvStatus::Lagged:
      return "lagged by " + std::to_string(got.skipped);
    case RecvStatus::Closed:
      return "closed";
    case RecvStatus::Empty:
      break;
  }
  return "empty";
}

// The two reader tasks of a run: each line of the pipe (LineReader's line
// rules) as one `RunOutput` / `RunError`; the end of the stream (or the
// run's stop), a read error or a send that fails ends the reader. While the
// channel is full the reader waits before it reads the next line, so that
// no line waits outside the channel's count, with the room a long line took
// in the reader given back meanwhile: the script is held back at the pipe.
// After a line that is not UTF-8 nothing more is forwarded, but the rest of
// the stream is still read (and dropped) to its end, so the script runs on.
template <class Line>
asio::awaitable<void> forward_lines(platform::UniqueFd pipe, PipeStop stop, ChannelSender<RunMessage> tx) {
  // Made here, on the task's own strand, where its cancellation arrives.
  LineReader reader(co_await asio::this_coro::executor, std::move(pipe), LineReader::kDefaultMaxLine,
                    std::move(stop));
  for (;;) {
    if (!tx.has_room()) {
      reader.release_spare();
      if (!co_await tx.room()) co_return;
    }
    std::optional<std::string> line = co_await reader.next_line();
    if (!line) break;
    RunMessage message = Line{std::move(*line)};
    if (!co_await tx.send(std::move(message))) co_return;
  }
  // A closed pipe would fail the script's next print.
  if (reader.end() == LineReader::End::InvalidUtf8) co_await reader.drain();
}

// Whatever way a run ends, its animation file goes, and so does what its
// process left running (a run abandoned half-way, for example when the
// runtime stops, is no exception).
struct RunCleanup {
  std::filesystem::path animation_path;
  process::Child* child;

  RunCleanup(std::filesystem::path path, process::Child* c) : animation_path(std::move(path)), child(c) {}
  RunCleanup(const RunCleanup&) = delete;
  RunCleanup& operator=(const RunCleanup&) = delete;
  ~RunCleanup() {
    if (child != nullptr && !child->reaped()) (void)child->kill_process_tree();
    remove_animation_file();
  }

  // A file that was never written is no failure. The script may have put
  // anything in its place (a directory, say); the name is ours, in our
  // private directory, so whatever stands there goes (a link itself, not
  // what it names).
  void remove_animation_file() const {
    std::error_code ignored;
    std::filesystem::remove_all(animation_path, ignored);
  }
};

// (Callers name the message first: GCC 12 destroys an aggregate temporary
// made inside a co_await expression twice.)
asio::awaitable<void> send(ChannelSender<RunMessage>& tx, RunMessage message) {
  // A session that has gone drops the message; the run goes on to its end.
  (void)co_await tx.send(std::move(message));
}

}  // namespace

std::vector<std::uint32_t> global_cue_frames(const std::vector<engine::SceneSummary>& scenes) {
  std::vector<std::uint32_t> cues;
  std::uint32_t start = 0;
  for (const engine::SceneSummary& scene : scenes) {
    for (std::uint32_t cue : scene.cue_frames) cues.push_back(start + cue);
    start += scene.frame_count;
  }
  std::sort(cues.begin(), cues.end());
  cues.erase(std::unique(cues.begin(), cues.end()), cues.end());
  return cues;
}

namespace {

RunSummary run_summary(const engine::Animation& animation) {
  RunSummary summary;
  summary.key_frames = animation.key_frames();
  summary.scenes = animation.scene_summaries();
  summary.cue_frames = global_cue_frames(summary.scenes);
  summary.frame_count = animation.frame_count();
  return summary;
}

asio::awaitable<void> forward_stdout_lines(platform::UniqueFd stdout_pipe, PipeStop stop,
                                           ChannelSender<RunMessage> tx) {
  return forward_lines<RunOutput>(std::move(stdout_pipe), std::move(stop), std::move(tx));
}

asio::awaitable<void> forward_stderr_lines(platform::UniqueFd stderr_pipe, PipeStop stop,
                                           ChannelSender<RunMessage> tx) {
  return forward_lines<RunError>(std::move(stderr_pipe), std::move(stop), std::move(tx));
}

// The script's `python3`, writing its animation to `animation_path`.
common::Result<process::Child> start_python(const std::string& script_path,
                                            const std::optional<std::filesystem::path>& prologue_path,
                                            std::uint32_t fps, bool is_debug,
                                            const std::filesystem::path& animation_path) {
  const PythonCommand command =
      build_python_command(script_path, prologue_path, fps, is_debug, animation_path);
  return process::spawn(command.argv(), python_spawn_options());
}

// 5. The process is left unreaped until what it left has been ended.
//    Draining is bounded (end_process_tree_and_reap), and a kill that comes
//    meanwhile cuts it short: lines not yet handed to the channel are then
//    dropped, but the process had exited, so its exit code stands. A kill
//    before the exit ends the process and its readers; the run then has no
//    exit code. Returns the exit code.
asio::awaitable<std::optional<std::int32_t>> await_end(process::Child& child,
                                                       const std::vector<JoinHandle>& readers,
                                                       const PipeStop& stop,
                                                       BroadcastReceiver<KillSignal>& kill_rx,
                                                       std::uint64_t run_id) {
  asio::awaitable<BroadcastRecv<KillSignal>> kill_request = kill_rx.recv();
  auto first = co_await wait_for_exit_or(child, std::move(kill_request));
  std::optional<std::int32_t> exit_code;
  if (first.index() == 0) {
    QM_INFO(kTarget, "python3 process exited, draining stdout/stderr", field("run_id", run_id));
    asio::awaitable<BroadcastRecv<KillSignal>> kill_while_draining = kill_rx.recv();
    auto drained =
        co_await first_of(end_process_tree_and_reap(child, readers, stop), std::move(kill_while_draining));
    if (drained.index() == 1) {
      QM_INFO(kTarget, "kill signal received while draining, ending the drain", field("run_id", run_id),
              field("kill_result", kill_result_text(std::get<1>(drained))));
      (void)child.kill_process_tree();  // unless the drain had ended the tree already
      for (const JoinHandle& reader : readers) reader.cancel();
      (void)co_await wait_for_exit(child);
    }
    const common::Result<process::ExitStatus>& status = std::get<0>(first);
    if (status) exit_code = *status;
    QM_INFO(kTarget, "stdout/stderr drained", field("run_id", run_id),
            field("exit_code", exit_code_text(exit_code)));
  } else {
    QM_INFO(kTarget, "kill signal received, terminating process", field("run_id", run_id),
            field("kill_result", kill_result_text(std::get<1>(first))));
    if (child.kill_process_tree().ok()) (void)co_await wait_for_exit(child);
    for (const JoinHandle& reader : readers) reader.cancel();
  }
  co_return exit_code;
}

// 6. The animation of a clean exit: read and parsed on a blocking thread
//    (no work for an I/O thread when it is large), handed to the sink and
//    summarised for the editor. A script that wrote no animation has nothing
//    to hear, but one whose animation is refused learns why.
asio::awaitable<void> hand_on_animation(const std::filesystem::path& animation_path,
                                        ChannelSender<RunMessage>& tx, const AnimationSink& animation,
                                        std::uint64_t run_id) {
  auto job = [path = animation_path] {
    return engine::read_animation_file(path, engine::AnimationSource::ScriptOutput);
  };
  common::Result<engine::AnimationFile> file = co_await spawn_blocking(std::move(job));
  std::optional<std::string> refusal;
  if (file) {
    RunSummary summary = run_summary(*file->animation);
    QM_INFO(kTarget, "animation cached", field("run_id", run_id), field("frame_count", summary.frame_count),
            field("scenes", summary.scenes.size()));
    // In place before the editor hears of it, so the previews it asks for
    // next see the new animation.
    animation(std::move(file->animation));
    RunMessage message = std::move(summary);
    co_await send(tx, std::move(message));
  } else if (const common::Error& error = file.error(); error.kind == common::ErrorKind::invalid_input) {
    QM_WARN(kTarget, "failed to parse animation", field("run_id", run_id),
            debug_field("error", error.message));
    refusal = "failed to parse animation: " + error.message;
  } else {
    QM_WARN(kTarget, "failed to read tree file", field("run_id", run_id),
            debug_field("error", error.message));
    if (error.kind == common::ErrorKind::too_large) refusal = "failed to read animation: " + error.message;
  }
  if (refusal) {
    RunMessage failure = RunError{std::move(*refusal)};
    co_await send(tx, std::move(failure));
  }
}

}  // namespace

asio::awaitable<void> run_python(std::string script_path, std::optional<std::filesystem::path> prologue_path,
                                 ChannelSender<RunMessage> tx, BroadcastReceiver<KillSignal> kill_rx,
                                 AnimationSink animation, std::uint32_t fps, bool is_debug) {
  // 1.
  const std::uint64_t run_id = next_run_id();
  QM_INFO(kTarget, "run_python started", field("run_id", run_id), debug_field("path", script_path));

  // 2. and 3. The animation file's directory is made on first use; when it
  //    cannot be made no process is started, as when the spawn fails.
  const common::Result<std::filesystem::path> animation_path = run_animation_path(run_id);
  common::Result<process::Child> spawned =
      animation_path ? start_python(script_path, prologue_path, fps, is_debug, *animation_path)
                     : common::Result<process::Child>(animation_path.error());
  if (!spawned) {
    const std::string error = spawned.error().message;
    QM_WARN(kTarget, "failed to spawn python3", field("run_id", run_id), debug_field("error", error));
    RunMessage failure = RunError{"Failed to start python3: " + error};
    co_await send(tx, std::move(failure));
    RunMessage done = RunDone{};
    co_await send(tx, std::move(done));
    co_return;
  }
  process::Child child = std::move(spawned).value();
  const RunCleanup cleanup{*animation_path, &child};

  // 4.
  QM_INFO(kTarget, "python3 process spawned", field("run_id", run_id), field("pid", child.pid()));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const PipeStop stop(executor);
  const std::vector<JoinHandle> readers = {
      spawn_joinable(executor, forward_stdout_lines(std::move(child.stdout_pipe()), stop, tx)),
      spawn_joinable(executor, forward_stderr_lines(std::move(child.stderr_pipe()), stop, tx)),
  };

  // 5. and 6.
  const std::optional<std::int32_t> exit_code = co_await await_end(child, readers, stop, kill_rx, run_id);
  if (exit_code == 0) co_await hand_on_animation(*animation_path, tx, animation, run_id);

  // 7.
  QM_INFO(kTarget, "sending Done message", field("run_id", run_id),
          field("exit_code", exit_code_text(exit_code)));
  RunMessage done = RunDone{exit_code};
  co_await send(tx, std::move(done));

  // 8.
  cleanup.remove_animation_file();

  // 9.
  QM_INFO(kTarget, "run_python finished", field("run_id", run_id));
}

}  // namespace server
