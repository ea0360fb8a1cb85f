#pragma once
// Videos through ffmpeg: the one ffmpeg invocation that turns numbered
// frame files (frame0.png, frame1.png, … in one directory) into a video,
// and the one delivery of that video under its name, shared by
// `render-video` and both video exports.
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

// How the frames are encoded.
struct VideoEncoding {
  std::string codec;
  std::uint32_t fps = 24;
  std::uint32_t crf = 23;
};

// Where `deliver_video` puts the video, and how its own failures read.
struct VideoTarget {
  std::filesystem::path file;
  // A symbolic link at the name: followed, so that the file it names is
  // replaced (`render-video`, as for other documents), or replaced itself
  // (the exports: nothing outside the project's "exports" is written
  // through a link under it).
  bool follow_links = true;
  // Before the system's text when the hidden file cannot be made, and when
  // it cannot be renamed over `file`.
  std::string create_failed = "failed to create output file: ";
  std::string commit_failed = "failed to write output file: ";
};

// Encodes the frames of `frame_dir` into a hidden file beside the target
// (with the target name's extension, from which ffmpeg picks the
// container), checks that the result is a whole video and renames it over
// the target. On any failure the hidden file is removed and a previous file
// under the name stays as it was. ffmpeg is waited for without holding a
// thread (its standard error is read as it comes, so it cannot stall on a
// full pipe). Errors: the target's own prefixes with the system's text;
// "failed to run ffmpeg: " and the system's text when ffmpeg cannot be
// started or waited for; "ffmpeg failed: " and the last four lines of its
// standard error, joined by " | ", when it ends without success, or instead
// the last four lines that tell of a failed write of the output (the cause,
// "No space left on device", rather than the statistics that follow) when
// there are any (it may still end with status 0 then, say on a full disk);
// "ffmpeg failed: the output is not a whole video (…)"
// when ffprobe cannot read as many video frames as there were frame files
// (with ffprobe's reason, or the count), or, ffprobe installed or not,
// when the output is missing ("it is missing") or empty ("it is empty").
// Prints nothing itself.
boost::asio::awaitable<common::Status> deliver_video(std::filesystem::path frame_dir, VideoTarget target,
                                                     VideoEncoding encoding);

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

// The last `count` lines of `stderr_bytes` that tell of a failed write of
// the output, as `last_lines` joins them; a line also ends at a "\r", after
// which ffmpeg goes on once a progress line is done. Empty without any.
std::string write_failure_lines(std::string_view stderr_bytes, std::size_t count = 4);

// Whether `ffmpeg -version` can be started and ends with status 0 (its
// output is discarded), waiting for it without holding a thread.
boost::asio::awaitable<bool> ffmpeg_present();

}  // namespace server
