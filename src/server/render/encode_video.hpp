#pragma once
// The one ffmpeg invocation that turns numbered frame files (frame0.png,
// frame1.png, … in one directory) into a video. Shared by `render-video`
// and the video exports.
//
// ffmpeg reads its standard input as a console: it always gets /dev/null,
// so a render can never hang on, or consume, the caller's input.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace server {

// Runs ffmpeg on the frames of `frame_dir` and waits for it without holding
// a thread (its standard error is read as it comes, so it cannot stall on a
// full pipe). Errors: "failed to run ffmpeg: " and the system's text when it
// cannot be started or waited for; "ffmpeg failed: " and the last four lines
// of its standard error, joined by " | ", when it ends without success or
// reports that writing the output failed (it may still end with status 0
// then, say on a full disk). Prints nothing itself. The output file is written in place: a caller
// that must keep a previous file until the new one is whole writes to a
// temporary name and renames it (`encode_video_replacing`).
boost::asio::awaitable<common::Status> encode_video(std::filesystem::path frame_dir,
                                                    std::filesystem::path output_file, std::string codec,
                                                    std::uint32_t fps, std::uint32_t crf);

// `encode_video` into a hidden file beside `output_file` (with its
// extension, which ffmpeg reads the container from), renamed over it once
// the encode has succeeded and `check_whole_video` finds the video whole
// ("ffmpeg failed: the output is not a whole video (…)" otherwise). On any
// failure the
// hidden file is removed and a previous file under the name stays as it
// was; a symbolic link at the name is followed, as for other documents.
// Errors as `encode_video`, and "failed to create output file: " or
// "failed to write output file: " with the system's text.
boost::asio::awaitable<common::Status> encode_video_replacing(std::filesystem::path frame_dir,
                                                              std::filesystem::path output_file,
                                                              std::string codec, std::uint32_t fps,
                                                              std::uint32_t crf);

// Whether `video` holds at least `expected_frames` video frames that
// ffprobe can read: success, or "ffmpeg failed: the output is not a whole
// video (…)" with ffprobe's reason or the count. Success when ffprobe is
// not installed (ffmpeg's own error lines are then all there is to go by).
boost::asio::awaitable<common::Status> check_whole_video(std::filesystem::path video,
                                                         std::uint64_t expected_frames);
common::Status check_whole_video_blocking(const std::filesystem::path& video, std::uint64_t expected_frames);

// The frames ffmpeg reads from `frame_dir`: frame0.png, frame1.png, … up
// to the first one missing.
std::uint64_t count_frame_files(const std::filesystem::path& frame_dir);

// ffprobe's argument vector for the packet count of the first video stream.
std::vector<std::string> ffprobe_arguments(const std::filesystem::path& video);

// The same, blocking the calling thread.
common::Status encode_video_blocking(const std::filesystem::path& frame_dir,
                                     const std::filesystem::path& output_file, std::string_view codec,
                                     std::uint32_t fps, std::uint32_t crf);

// The argument vector, "ffmpeg" first. Codecs are matched exactly: "vp9"
// (libvpx-vp9, -b:v 0), "h265" (libx265, -pix_fmt yuv420p), anything else
// libx264 with -pix_fmt yuv420p.
std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& frame_dir,
                                          const std::filesystem::path& output_file, std::string_view codec,
                                          std::uint32_t fps, std::uint32_t crf);

// A path as ffmpeg must see it to take it as a plain file: "./" before a
// path that begins with "-" (an option) or has a ":" before its first "/"
// (a protocol such as "pipe:" or "http:").
std::string ffmpeg_file_argument(const std::string& path);

// The last four lines of `stderr_bytes` (UTF-8, invalid sequences replaced),
// in order, joined by " | ". Lines end at "\n" (a "\r" before it is
// dropped); a final newline does not start another line.
std::string last_lines(std::string_view stderr_bytes, std::size_t count = 4);

// Whether `ffmpeg -version` can be started and ends with status 0 (its
// output is discarded). Blocks the calling thread.
bool ffmpeg_available();

// The same, waiting for ffmpeg without holding a thread.
boost::asio::awaitable<bool> ffmpeg_present();

}  // namespace server
