#pragma once
// The export routes served in process on 127.0.0.1, for tests that need the
// server's own state (an animation, a configuration) or a stand-in ffmpeg.
//
// The suite's environment is private: the working directory is a project
// directory of its own (exports land in its "exports"), TMPDIR points at an
// empty directory (so a test sees every working directory an export leaves
// behind), PYTHONPATH holds the stand-in authoring package, and the first
// "ffmpeg" on PATH is a shell script whose behaviour the file "mode" beside
// it selects (a "python3" there is the system's, when it has one):
//
//   record   copies the frame files it is given to bin/frames, writes its
//            arguments (one a line) to bin/args and a small file as the
//            video; the default
//   gate     the same, once the file bin/go exists (at most 30 s)
//   fail     writes five lines to standard error, part of a video, status 1
//   empty    the same as record, but ends with status 0 having written no
//            video at all
//   missing  `ffmpeg -version` fails, as when none is installed
//   real     runs the real ffmpeg
//
// An "ffprobe" there stands in for the whole-video check: it counts
// plenty of frames in any file that is not empty and cannot read one that
// is empty or missing (in mode real it runs the real ffprobe). Until the
// next reset, set_ffprobe_present(false) leaves no ffprobe on PATH at all.
//
// Everything is put back when the suite ends.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/export/document_export.hpp"
#include "server/export/video_export.hpp"
#include "server/http/listener.hpp"
#include "server/project_server/app_state.hpp"
#include "server/project_server/project_routes.hpp"
#include "server/runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/render_context.hpp"
#include "support/temp_dir.hpp"

namespace qm_test {

namespace fs = std::filesystem;

// One export stream as the client saw it.
struct EventStream {
  int status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> cache_control;
  std::vector<std::string> chunks;  // each as sent, "data: …\n\n"
  std::vector<std::string> events;  // the JSON of each event
  bool ended = false;               // the last chunk arrived
};

class ExportServer {
 public:
  static void start() {
    if (instance_) return;
    instance_ = new ExportServer();
  }
  static void stop() {
    delete instance_;
    instance_ = nullptr;
  }
  static ExportServer& get() { return *instance_; }

  std::uint16_t port() const { return port_; }
  const fs::path& project() const { return project_; }
  const fs::path& tmp() const { return tmp_; }
  const fs::path& bin() const { return bin_; }
  server::AppState& state() { return state_; }

  void set_ffmpeg_mode(const std::string& mode) {
    std::ofstream(bin_ / "mode") << mode;
    std::error_code ec;
    fs::remove(bin_ / "args", ec);
    fs::remove(bin_ / "stdin", ec);
    fs::remove(bin_ / "go", ec);
    fs::remove_all(bin_ / "frames", ec);
  }
  void open_gate() { std::ofstream(bin_ / "go") << "go"; }

  // Without: the stand-in is put aside and PATH keeps, after its directory,
  // only the directories that hold no ffprobe. Call it while no export runs.
  void set_ffprobe_present(bool present) {
    std::error_code ec;
    std::string path = bin_.string();
    if (present) {
      fs::rename(bin_ / "ffprobe.aside", bin_ / "ffprobe", ec);
      path += ":" + outer_path_;
    } else {
      fs::rename(bin_ / "ffprobe", bin_ / "ffprobe.aside", ec);
      std::string_view rest = outer_path_;
      while (!rest.empty()) {
        const std::string dir(rest.substr(0, rest.find(':')));
        rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
        if (!dir.empty() && !fs::exists(fs::path(dir) / "ffprobe", ec)) path += ":" + dir;
      }
    }
    ::setenv("PATH", path.c_str(), 1);
  }

  // ffmpeg's arguments of its last encode; empty when it was not run.
  std::vector<std::string> ffmpeg_args() const {
    std::vector<std::string> args;
    std::ifstream in(bin_ / "args");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  std::string ffmpeg_stdin() const { return read_file(bin_ / "stdin"); }
  fs::path captured_frames() const { return bin_ / "frames"; }

  // Removes what a test left in the project and the temporary directory.
  void reset() {
    for (const fs::path& dir : {project_, tmp_}) {
      for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }
    state_.set_animation(nullptr);
    state_.install_config(server::ProjectConfig{});
    set_ffmpeg_mode("record");
    set_ffprobe_present(true);
  }

  // The entries of the temporary directory: the exports' working directories.
  std::set<std::string> work_dirs() const { return files_in(tmp_); }

  // Waits until `done()` holds or the wait limit passes.
  template <class Pred>
  static bool wait_until(Pred done) {
    return eventually(done);
  }

 private:
  ExportServer() {
    root_ = std::make_unique<TempDir>();
    const fs::path root = fs::canonical(root_->path());
    project_ = root / "proj";
    tmp_ = root / "tmp";
    bin_ = root / "bin";
    fs::create_directories(project_);
    fs::create_directories(tmp_);
    fs::create_directories(bin_);
    write_fake_ffmpeg();
    write_fake_ffprobe();
    // The system's interpreter when there is one: a version manager's shim
    // first on PATH costs a second per scene script. The stand-in package
    // needs nothing but the standard library.
    if (fs::exists("/usr/bin/python3")) fs::create_symlink("/usr/bin/python3", bin_ / "python3");

    old_cwd_ = fs::current_path();
    fs::current_path(project_);
    outer_path_ = getenv_or("PATH", "/usr/bin:/bin");
    save_env("PATH", bin_.string() + ":" + outer_path_);
    save_env("TMPDIR", tmp_.string());
    save_env("PYTHONPATH", std::string(QM_FIXTURES_DIR) + "/python");
    save_env("QUILLMOTE_LOG", "warn");

    auto rt = server::Runtime::build({.worker_threads = 2});
    if (!rt) throw std::runtime_error(rt.error().message);
    runtime_ = std::move(rt).value();
    auto router = std::make_shared<server::http::Router>();
    server::ProjectRoutes(*router, state_)
        .post("/export-video", server::exports::export_video_handler)
        .post("/export-seq-video", server::exports::export_seq_video_handler)
        .post("/export-player", server::exports::export_player_handler)
        .post("/export-pdf", server::exports::export_pdf_handler);
    auto listener = server::http::Listener::bind_loopback(0, runtime_->executor());
    if (!listener) throw std::runtime_error(listener.error().message);
    port_ = listener->port();
    auto serve = [listener = std::make_shared<server::http::Listener>(std::move(listener).value()),
                  router]() -> boost::asio::awaitable<void> {
      co_await server::http::serve_http(std::move(*listener), router);
    };
    server::spawn(std::move(serve));
    set_ffmpeg_mode("record");
  }

  ~ExportServer() {
    runtime_.reset();
    fs::current_path(old_cwd_);
    for (const auto& [name, value] : saved_env_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  static std::string getenv_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
  }

  void save_env(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  void write_fake_ffmpeg() {
    const fs::path script = bin_ / "ffmpeg";
    std::ofstream(script) << R"(#!/bin/sh
# Its own tools, whatever PATH the server has.
PATH=/usr/bin:/bin:$PATH
here=$(dirname "$0")
mode=$(cat "$here/mode" 2>/dev/null)
if [ "$1" = "-version" ]; then
  [ "$mode" = missing ] && exit 1
  exit 0
fi
[ "$mode" = real ] && exec /usr/bin/ffmpeg "$@"
readlink /proc/$$/fd/0 > "$here/stdin"
pattern=""; prev=""; out=""
for a in "$@"; do
  [ "$prev" = "-i" ] && pattern=$a
  prev=$a; out=$a
done
frames=$(dirname "$pattern")
rm -rf "$here/frames"; mkdir "$here/frames"
for f in "$frames"/frame*.png; do [ -e "$f" ] && cp "$f" "$here/frames/"; done
if [ "$mode" = gate ]; then
  i=0
  while [ ! -e "$here/go" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done
fi
printf '%s\n' "$@" > "$here/args"
if [ "$mode" = fail ]; then
  echo partial > "$out"
  printf 'line 1\nline 2\nline 3\nline 4\nlast: boom\n' >&2
  exit 1
fi
[ "$mode" = empty ] && exit 0
echo "video" > "$out"
)";
    fs::permissions(script, fs::perms::owner_all);
  }

  void write_fake_ffprobe() {
    const fs::path script = bin_ / "ffprobe";
    std::ofstream(script) << R"sh(#!/bin/sh
here=$(dirname "$0")
[ "$(cat "$here/mode" 2>/dev/null)" = real ] && exec /usr/bin/ffprobe "$@"
for a in "$@"; do video=$a; done
if [ ! -s "$video" ]; then
  echo "$video: No such file or directory" >&2
  exit 1
fi
echo 100000
)sh";
    fs::permissions(script, fs::perms::owner_all);
  }

  static inline ExportServer* instance_ = nullptr;

  std::unique_ptr<TempDir> root_;
  fs::path project_, tmp_, bin_, old_cwd_;
  std::string outer_path_;  // PATH before the suite, which puts the stand-ins' directory first
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::unique_ptr<server::Runtime> runtime_;
  server::AppState state_{server::ProjectConfig{}, "t"};
  std::uint16_t port_ = 0;
};

// A POST with a JSON body.
inline std::string json_post(const std::string& path, const std::string& body) {
  return request_text("POST", path, {"Content-Type: application/json"}, body);
}

// Sends an export request and reads its whole event stream.
inline EventStream read_export_stream(std::uint16_t port, const std::string& path, const std::string& body) {
  EventStream s;
  HttpConnection c(port);
  c.send(json_post(path, body));
  auto head = c.read_header();
  if (!head) return s;
  s.status = head->status;
  s.content_type = head->header("content-type");
  s.cache_control = head->header("cache-control");
  for (;;) {
    std::optional<std::string> chunk = c.read_chunk();
    if (!chunk) return s;
    if (chunk->empty()) {
      s.ended = true;
      return s;
    }
    s.chunks.push_back(*chunk);
    if (chunk->starts_with("data: ") && chunk->ends_with("\n\n"))
      s.events.push_back(chunk->substr(6, chunk->size() - 8));
  }
}

}  // namespace qm_test
