#include "server/render/encode_video.hpp"

#include "common/utf8.hpp"
#include "platform/process.hpp"
#include "server/runtime/child_process.hpp"

namespace server {

namespace {

// Only the last lines of ffmpeg's standard error make the error text; its
// progress lines over a long encode need not all be kept.
constexpr std::size_t kKeptStderr = 1 << 20;

platform::SpawnOptions ffmpeg_options() {
  platform::SpawnOptions options;
  options.stdin_mode = platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Pipe;
  options.stderr_mode = platform::Stdio::Pipe;
  return options;
}

platform::CaptureOptions ffmpeg_capture() {
  platform::CaptureOptions capture;
  capture.out.max_bytes = 0;  // read and discarded
  capture.err = {.max_bytes = kKeptStderr, .keep_tail = true};
  return capture;
}

common::Status encode_outcome(common::Result<platform::CapturedOutput> ran) {
  if (!ran) return ran.error().prefixed("failed to run ffmpeg: ");
  if (ran->status == 0) return {};
  return common::Error("ffmpeg failed: " + last_lines(ran->err));
}

platform::SpawnOptions quiet_options() {
  platform::SpawnOptions options;
  options.stdin_mode = platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Null;
  options.stderr_mode = platform::Stdio::Null;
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

std::string last_lines(std::string_view stderr_bytes, std::size_t count) {
  const std::string text = common::utf8_lossy(stderr_bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += " | ";
    out.append(lines[i]);
  }
  return out;
}

common::Status encode_video_blocking(const std::filesystem::path& frame_dir,
                                     const std::filesystem::path& output_file, std::string_view codec,
                                     std::uint32_t fps, std::uint32_t crf) {
  return encode_outcome(platform::run_captured(ffmpeg_arguments(frame_dir, output_file, codec, fps, crf),
                                               ffmpeg_options(), ffmpeg_capture()));
}

boost::asio::awaitable<common::Status> encode_video(std::filesystem::path frame_dir,
                                                    std::filesystem::path output_file, std::string codec,
                                                    std::uint32_t fps, std::uint32_t crf) {
  common::Result<platform::CapturedOutput> ran = co_await run_captured_async(
      ffmpeg_arguments(frame_dir, output_file, codec, fps, crf), ffmpeg_options(), ffmpeg_capture());
  co_return encode_outcome(std::move(ran));
}

bool ffmpeg_available() {
  auto child = platform::spawn({"ffmpeg", "-version"}, quiet_options());
  if (!child) return false;
  auto status = child->wait();
  return status && *status == 0;
}

boost::asio::awaitable<bool> ffmpeg_present() {
  auto child = platform::spawn({"ffmpeg", "-version"}, quiet_options());
  if (!child) co_return false;
  common::Result<platform::ExitStatus> status = co_await wait_for_exit(*child);
  co_return status&&* status == 0;
}

}  // namespace server
