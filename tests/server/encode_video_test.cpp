// The ffmpeg command line and its error text.

#include "server/render/encode_video.hpp"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// h264 maps to libx264 and h265 to libx265, each with yuv420p, while vp9 maps to libvpx-vp9 with
// "-b:v 0". Any other name, including case variants, "av1", empty text or a trailing space, falls
// back to libx264. crf is written out in full decimal, up to 4294967295.
TEST(FfmpegArguments, PerCodec) {
  EXPECT_EQ(server::ffmpeg_arguments("/tmp/d", "out.mp4", "h264", 24, 23),
            (Args{"ffmpeg", "-y", "-framerate", "24", "-i", "/tmp/d/frame%d.png", "-c:v", "libx264",
                  "-pix_fmt", "yuv420p", "-crf", "23", "out.mp4"}));
  EXPECT_EQ(server::ffmpeg_arguments("/tmp/d", "o.webm", "vp9", 30, 0),
            (Args{"ffmpeg", "-y", "-framerate", "30", "-i", "/tmp/d/frame%d.png", "-c:v", "libvpx-vp9",
                  "-b:v", "0", "-crf", "0", "o.webm"}));
  EXPECT_EQ(server::ffmpeg_arguments("d", "o.mp4", "h265", 1, 4294967295u),
            (Args{"ffmpeg", "-y", "-framerate", "1", "-i", "d/frame%d.png", "-c:v", "libx265", "-pix_fmt",
                  "yuv420p", "-crf", "4294967295", "o.mp4"}));
  for (const char* other : {"H265", "VP9", "av1", "", "h264 "}) {
    SCOPED_TRACE(other);
    const Args args = server::ffmpeg_arguments("d", "o.mp4", other, 24, 23);
    // Element 6 is "-c:v", so elements 7 to 9 are the encoder and the pixel-format pair.
    EXPECT_EQ(args[7], "libx264");
    EXPECT_EQ(args[8], "-pix_fmt");
    EXPECT_EQ(args[9], "yuv420p");
  }
}

// A "%" in the directory is doubled so that only "%d" numbers the frames. A path that starts with
// "-", or has a colon before its first "/", gets "./" in front so ffmpeg reads it as a file rather
// than as an option or protocol. The same rule is applied to the output file.
TEST(FfmpegArguments, PathsAreTakenAsPlainFiles) {
  // A "%" of the directory must not become part of the number pattern.
  EXPECT_EQ(server::ffmpeg_arguments("/tmp/50%", "o.mp4", "h264", 24, 23)[5], "/tmp/50%%/frame%d.png");
  EXPECT_EQ(server::ffmpeg_arguments("-d:x", "o.mp4", "h264", 24, 23)[5], "./-d:x/frame%d.png");
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"out.mp4", "out.mp4"},
      {"-out.mp4", "./-out.mp4"},
      {"-", "./-"},
      {"pipe:1", "./pipe:1"},
      {"http://x/y.mp4", "./http://x/y.mp4"},
      {"dir/a:b.mp4", "dir/a:b.mp4"},  // the colon comes after the first "/"
      {"/abs/a:b.mp4", "/abs/a:b.mp4"},
      {"./-x.mp4", "./-x.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(server::ffmpeg_file_argument(c.path), c.want);
    EXPECT_EQ(server::ffmpeg_arguments("/d", c.path, "h264", 24, 23).back(), c.want);
  }
}

// Keeps at most the last four lines, joined by " | ", and strips "\r\n" endings. Inner empty lines
// are kept as empty fields, and the final newline adds no field, while an empty line before it
// does. An invalid byte is replaced as the expected text shows.
TEST(FfmpegErrors, LastFourLines) {
  struct Case {
    std::string err;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"one\n", "one"},
      {"one\ntwo", "one | two"},
      {"1\n2\n3\n4\n5\n6\n", "3 | 4 | 5 | 6"},
      {"1\r\n2\r\n3\r\n4\r\n5\r\n", "2 | 3 | 4 | 5"},
      {"a\n\nb\n", "a |  | b"},
      {"x\n\n", "x | "},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(server::last_lines(c.err), c.want);
  }
}

// A failed write is told by the lines that tell of it, the statistics
// ffmpeg prints after them left out; a progress line ends at its "\r", where
// the next message may go on.
TEST(FfmpegErrors, TheLinesOfAFailedWrite) {
  struct Case {
    std::string err;
    std::string want;
  };
  // Statistics and progress output alone give empty text, and only lines reporting a failure are
  // kept. Text after a "\r" starts a new line, "Conversion failed!" and the numbered lines are
  // dropped, and of five matching lines only the last four remain.
  const Case cases[] = {
      {"", ""},
      {"frame=   48 fps=0.0\nvideo:3kB audio:0kB\n[libx264 @ 0x1] kb/s:9.10\n", ""},
      {"frame=    1 fps=0.0 speed=   0x    \rError writing trailer of o.mp4: No space left on device\n"
       "frame=   48 fps=0.0 Lsize=       3kB\nError closing file o.mp4: No space left on device\n"
       "[libx264 @ 0x1] frame I:1     Avg QP:11.56  size:   227\n[libx264 @ 0x1] kb/s:9.10\n",
       "Error writing trailer of o.mp4: No space left on device | Error closing file o.mp4: No space left on "
       "device"},
      {"av_interleaved_write_frame(): Input/output error\n1\n2\n3\n4\nConversion failed!\n",
       "av_interleaved_write_frame(): Input/output error"},
      {"a: No space left on device\nb: No space left on device\nc: No space left on device\n"
       "d: No space left on device\ne: No space left on device\n",
       "b: No space left on device | c: No space left on device | d: No space left on device | e: No space "
       "left "
       "on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(server::write_failure_lines(c.err), c.want);
  }
}

}  // namespace
