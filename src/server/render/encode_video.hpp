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
// of its standard error, joined by " | ", when it ends without success.
// Prints nothing itself.
boost::asio::awaitable<common::Status> encode_video(std::filesystem::path frame_dir,
                                                    std::filesystem::path output_file, std::string codec,
                                                    std::uint32_t fps, std::uint32_t crf);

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
