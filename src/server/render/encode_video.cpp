#include "server/render/encode_video.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <span>

#include "common/os_error.hpp"
#include "common/utf8.hpp"
#include "platform/file_io.hpp"
#include "process/child.hpp"
#include "server/runtime/blocking.hpp"
#include "server/runtime/child_process.hpp"

namespace server {

namespace {

// Only the last lines of ffmpeg's standard error make the error text; its
// progress lines over a long encode need not all be kept.
constexpr std::size_t kKeptStderr = 1 << 20;

// ffmpeg and ffprobe alike: no standard input, both outputs read, and
// their whole trees tied to them, so that nothing an encoder leaves (holding
// its standard error, say) outlives its run.
process::SpawnOptions piped_options() {
  process::SpawnOptions options;
  options.stdin_mode = process::Stdio::Null;
  options.stdout_mode = process::Stdio::Pipe;
  options.stderr_mode = process::Stdio::Pipe;
  options.whole_process_tree = true;
  return options;
}

process::CaptureOptions ffmpeg_capture() {
  process::CaptureOptions capture;
  capture.out.max_bytes = 0;  // read and discarded
  capture.err = {.max_bytes = kKeptStderr, .keep_tail = true};
  return capture;
}

// The words of ffmpeg's lines that tell of a failed write of the output,
// and so of its cause ("… No space left on device").
constexpr std::string_view kWriteFailures[] = {
    "No space left on device", "Error writing trailer",
    "Error muxing a packet",   "Error submitting a packet to the muxer",
    "Input/output error",
};

bool carries_any(std::string_view text, std::span<const std::string_view> signs) {
  return std::any_of(signs.begin(), signs.end(),
                     [&](std::string_view sign) { return text.find(sign) != std::string_view::npos; });
}

// ffmpeg's exit status alone does not prove the output whole: it can end
// with 0 after a write of the output failed (a full disk), leaving a file
// without its index. Its own error lines show that much.
bool reports_write_failure(std::string_view stderr_bytes) {
  static constexpr std::string_view kConversionFailed[] = {"Conversion failed!"};
  return carries_any(stderr_bytes, kWriteFailures) || carries_any(stderr_bytes, kConversionFailed);
}

// The status of the encode itself; success still needs `check_whole_video`.
// A failed write is told by the lines that tell of it: after them ffmpeg
// prints its statistics, which would be the last lines.
common::Status encode_outcome(common::Result<process::CapturedOutput> ran) {
  if (!ran) return ran.error().prefixed("failed to run ffmpeg: ");
  if (ran->status == 0 && !reports_write_failure(ran->err)) return {};
  std::string written = write_failure_lines(ran->err);
  return common::Error("ffmpeg failed: " + (written.empty() ? last_lines(ran->err) : std::move(written)));
}

// The error of an output that is not a whole video, with why in a few words.
common::Error not_whole_video(std::string why) {
  return common::Error("ffmpeg failed: the output is not a whole video (" + std::move(why) + ")");
}

process::CaptureOptions probe_capture() {
  process::CaptureOptions capture;
  capture.out.max_bytes = 4096;
  capture.err = {.max_bytes = 64 << 10, .keep_tail = true};
  return capture;
}

// What ffprobe's packet count says of the output: none when ffprobe is not
// there, else success or why the video is not whole.
std::optional<common::Status> probe_outcome(const common::Result<process::CapturedOutput>& ran,
                                            std::uint64_t expected_frames) {
  if (!ran) return std::nullopt;  // no ffprobe: ffmpeg's own lines were all there is
  if (ran->status != 0) {
    std::string why = last_lines(ran->err, 1);
    return not_whole_video(why.empty() ? "ffprobe cannot read it" : why);
  }
  std::string_view out = ran->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.remove_suffix(1);
  std::uint64_t packets = 0;
  const auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), packets);
  if (ec != std::errc() || end != out.data() + out.size() || out.empty()) {
    return not_whole_video("no video frames can be read from it");
  }
  if (packets < expected_frames) {
    return not_whole_video(std::to_string(packets) + " of " + std::to_string(expected_frames) + " frames");
  }
  return common::Status{};
}

// The frames ffmpeg reads from `frame_dir`: frame0.png, frame1.png, … up
// to the first one missing.
std::uint64_t count_frame_files(const std::filesystem::path& frame_dir) {
  std::uint64_t n = 0;
  for (;; ++n) {
    struct stat st {};
    const std::filesystem::path file = frame_dir / ("frame" + std::to_string(n) + ".png");
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return n;
  }
}

// ffprobe's argument vector for the packet count of the first video stream.
std::vector<std::string> ffprobe_arguments(const std::filesystem::path& video) {
  return {"ffprobe",
          "-v",
          "error",
          "-select_streams",
          "v:0",
          "-count_packets",
          "-show_entries",
          "stream=nb_read_packets",
          "-of",
          "csv=p=0",
          "-i",
          ffmpeg_file_argument(video.native())};
}

// Whether `video` is there with some bytes in it, which needs no ffprobe:
// an encoder can end with 0 having written nothing.
common::Status output_written(const std::filesystem::path& video) {
  struct stat st {};
  if (::stat(video.c_str(), &st) != 0) {
    return not_whole_video(errno == ENOENT ? "it is missing" : common::os_error_text(errno));
  }
  if (st.st_size == 0) return not_whole_video("it is empty");
  return {};
}

// Whether `video` holds at least `expected_frames` video frames that
// ffprobe can read: success, or "ffmpeg failed: the output is not a whole
// video (…)" with ffprobe's reason or the count. Without ffprobe installed
// only an output that is missing or empty is found out (ffmpeg's own error
// lines are then all there is to go by).
boost::asio::awaitable<common::Status> check_whole_video(std::filesystem::path video,
                                                         std::uint64_t expected_frames) {
  common::Result<process::CapturedOutput> ran =
      co_await run_captured_async(ffprobe_arguments(video), piped_options(), probe_capture());
  if (auto verdict = probe_outcome(ran, expected_frames); verdict && !*verdict) co_return std::move(*verdict);
  auto written = [video = std::move(video)] { return output_written(video); };
  co_return co_await spawn_blocking(std::move(written));
}

process::SpawnOptions quiet_options() {
  process::SpawnOptions options;
  options.stdin_mode = process::Stdio::Null;
  options.stdout_mode = process::Stdio::Null;
  options.stderr_mode = process::Stdio::Null;
  options.whole_process_tree = true;
  return options;
}

struct CodecArgs {
  const char* library;
  const char* arg1;
  const char* arg2;
};

CodecArgs codec_args(std::string_view codec) {
  if (codec == "vp9") return {"libvpx-vp9", "-b:v", "0"};
  if (codec == "h265") return {"libx265", "-pix_fmt", "yuv420p"};
  return {"libx264", "-pix_fmt", "yuv420p"};
}

// ffmpeg expands printf-style patterns in an image sequence name: a "%"
// that belongs to the directory must stay a literal "%".
std::string escape_percent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

}  // namespace

std::string ffmpeg_file_argument(const std::string& path) {
  const std::size_t colon = path.find(':');
  const bool protocol_like = colon != std::string::npos && colon < path.find('/');
  if (path.starts_with('-') || protocol_like) return "./" + path;
  return path;
}

std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& frame_dir,
                                          const std::filesystem::path& output_file, std::string_view codec,
                                          std::uint32_t fps, std::uint32_t crf) {
  const CodecArgs c = codec_args(codec);
  const std::string pattern =
      (std::filesystem::path(escape_percent(frame_dir.native())) / "frame%d.png").native();
  return {"ffmpeg",
          "-y",
          "-framerate",
          std::to_string(fps),
          "-i",
          ffmpeg_file_argument(pattern),
          "-c:v",
          c.library,
          c.arg1,
          c.arg2,
          "-crf",
          std::to_string(crf),
          ffmpeg_file_argument(output_file.native())};
}

namespace {

// The last `count` lines of `stderr_bytes` that `keep` (all without it), in order,
// joined by " | ". A line ends at a "\n" (a "\r" before it dropped), and at
// any "\r" when `at_returns`.
std::string join_last_lines(std::string_view stderr_bytes, std::size_t count, bool at_returns,
                            bool (*keep)(std::string_view line) = nullptr) {
  const std::string text = common::utf8_lossy(stderr_bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = at_returns ? rest.find_first_of("\r\n") : rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!keep || keep(line)) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += " | ";
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

std::string last_lines(std::string_view stderr_bytes, std::size_t count) {
  return join_last_lines(stderr_bytes, count, false);
}

std::string write_failure_lines(std::string_view stderr_bytes, std::size_t count) {
  // A progress line ends with "\r", and the next message goes on after it.
  return join_last_lines(stderr_bytes, count, true,
                         [](std::string_view line) { return carries_any(line, kWriteFailures); });
}

namespace {

// Runs ffmpeg on the frames of `frame_dir` and waits for it. The output
// file is written in place.
boost::asio::awaitable<common::Status> encode_video(std::filesystem::path frame_dir,
                                                    std::filesystem::path output_file,
                                                    VideoEncoding encoding) {
  common::Result<process::CapturedOutput> ran = co_await run_captured_async(
      ffmpeg_arguments(frame_dir, output_file, encoding.codec, encoding.fps, encoding.crf), piped_options(),
      ffmpeg_capture());
  co_return encode_outcome(std::move(ran));
}

// The name's extension, its last "." on: the hidden file keeps it, since
// ffmpeg chooses the container by it (a name such as ".mp4" is an mp4 too).
std::string extension_of(const std::filesystem::path& file) {
  const std::string name = file.filename().native();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

boost::asio::awaitable<common::Status> deliver_video(std::filesystem::path frame_dir, VideoTarget target,
                                                     VideoEncoding encoding) {
  auto begin = [file = target.file, follow_links = target.follow_links, suffix = extension_of(target.file)] {
    return platform::FileReplacement::begin(
        file, {.follow_links = follow_links, .sync = true, .temp_suffix = suffix});
  };
  common::Result<platform::FileReplacement> started = co_await spawn_blocking(std::move(begin));
  if (!started) co_return started.error().prefixed(target.create_failed);
  auto replacement = std::make_shared<platform::FileReplacement>(std::move(started).value());
  QM_CO_TRY_VOID(co_await encode_video(frame_dir, replacement->temp_path(), std::move(encoding)));
  auto count = [frame_dir] { return count_frame_files(frame_dir); };
  common::Result<std::uint64_t> frames = co_await spawn_blocking(std::move(count));
  QM_CO_TRY_VOID(co_await check_whole_video(replacement->temp_path(), frames ? *frames : 0));
  // Dropped without a commit (above), the hidden file goes with it.
  auto commit = [replacement] { return replacement->commit(); };
  common::Status committed = co_await spawn_blocking(std::move(commit));
  if (!committed) co_return committed.error().prefixed(target.commit_failed);
  co_return common::Status{};
}

boost::asio::awaitable<bool> ffmpeg_present() {
  auto child = process::spawn({"ffmpeg", "-version"}, quiet_options());
  if (!child) co_return false;
  common::Result<process::ExitStatus> status = co_await wait_for_exit(*child);
  co_return status&&* status == 0;
}

}  // namespace server
