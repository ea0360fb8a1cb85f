// `render-video` end to end, against a stand-in `ffmpeg` on PATH that
// records how it was called, and once against the real one.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::read_file;
using qm_test::run_quillmote;
using qm_test::TempDir;

// Writes its arguments (one per line), where its standard input comes from,
// how many files the frame directory holds and the directory's mode into
// $FAKE_FFMPEG_LOG.*; with FAKE_FFMPEG_FAIL set it prints six lines on
// standard error and fails; with FAKE_FFMPEG_BROKEN even -version fails;
// with FAKE_FFMPEG_DISK_FULL it reports a failed write and still ends
// with 0; with FAKE_FFMPEG_SIGNAL it writes part of the output, records
// its pid in $FAKE_FFMPEG_LOG.pid, leaves a child in a session of its own
// that holds its standard error (its pid in $FAKE_FFMPEG_LOG.leftover),
// sends that signal to quillmote and waits to be killed.
constexpr const char* kFakeFfmpeg = R"(#!/bin/sh
if [ "$1" = "-version" ]; then
  [ -n "$FAKE_FFMPEG_BROKEN" ] && exit 1
  echo "ffmpeg version fake"
  exit 0
fi
log="$FAKE_FFMPEG_LOG"
: > "$log.args"
for a in "$@"; do printf '%s\n' "$a" >> "$log.args"; done
readlink /proc/self/fd/0 > "$log.stdin"
dir=$(dirname "$5")
ls "$dir" | wc -l > "$log.frames"
stat -c %a "$dir" > "$log.mode"
if [ -n "$FAKE_FFMPEG_FAIL" ]; then
  printf 'line 1\nline 2\nline 3\nline 4\r\nline 5\nline 6\n' >&2
  exit 1
fi
if [ -n "$FAKE_FFMPEG_SIGNAL" ]; then
  echo "part of a video" > "${12}"
  echo $$ > "$log.pid"
  # A child of its own in a session of its own, holding standard error.
  setsid sleep 3600 >/dev/null &
  echo $! > "$log.leftover"
  # Its parent is the helper that holds its tree; the command is the
  # helper's parent.
  kill -"$FAKE_FFMPEG_SIGNAL" $(cut -d' ' -f4 /proc/$PPID/stat)
  exec sleep 30
fi
echo "progress on stdout"
echo "video" > "${12}"
if [ -n "$FAKE_FFMPEG_DISK_FULL" ]; then
  printf 'frame=    3 fps=0.0 q=-1.0 Lsize=       0kB\n' >&2
  printf '[out#0/mp4 @ 0x1] Error writing trailer: No space left on device\n' >&2
fi
exit 0
)";

// The packet count of the video, as ffprobe gives it: plenty, or
// $FAKE_FFPROBE_PACKETS, or with FAKE_FFPROBE_FAIL a read error.
constexpr const char* kFakeFfprobe = R"(#!/bin/sh
if [ -n "$FAKE_FFPROBE_FAIL" ]; then
  echo "moov atom not found" >&2
  exit 1
fi
echo "${FAKE_FFPROBE_PACKETS:-100000}"
)";

std::string scene(std::uint32_t frames) {
  return R"({"scene": {"frames": )" + std::to_string(frames) +
         R"(, "fill_color": "#336699", "width": 64, "height": 36, "children": [1]},
  "nodes": [{"id": 1, "kind": "ellipse", "y": 8, "width": 20, "height": 20, "z_level": 0,
             "x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 11, "value": 44, "tr": "L"}]},
             "fill_color": "white", "stroke_color": "", "stroke_width": 0, "alpha": 1}]})";
}

// `frames` frames of `width` x `height`, a rectangle and an ellipse crossing
// them: long enough on two workers to be caught midway, or, short, a video of
// some kilobytes.
std::string moving_shapes(std::uint32_t frames, int width, int height) {
  const std::string last = std::to_string(frames > 1 ? frames - 1 : 1);
  return R"({"scene": {"frames": )" + std::to_string(frames) + R"(, "fill_color": "#336699", "width": )" +
         std::to_string(width) + R"(, "height": )" + std::to_string(height) + R"(, "children": [1, 2]},
  "nodes": [{"id": 1, "kind": "ellipse", "y": 8, "width": 40, "height": 40, "z_level": 0,
             "x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": )" +
         last + R"(, "value": 280, "tr": "L"}]},
             "fill_color": "white", "stroke_color": "", "stroke_width": 0, "alpha": 1},
            {"id": 2, "kind": "rect", "y": 100, "width": 60, "height": 50, "z_level": 1,
             "x": {"values": [{"frame": 0, "value": 260, "tr": "S"}, {"frame": )" +
         last + R"(, "value": 0, "tr": "L"}]},
             "fill_color": "#f0a030", "stroke_color": "black", "stroke_width": 3, "alpha": 0.7}]})";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class RenderVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_dir());
    fs::create_directories(tmp_dir());
    fs::create_directories(empty_dir());
    for (const auto& [name, script] :
         {std::pair{"ffmpeg", kFakeFfmpeg}, std::pair{"ffprobe", kFakeFfprobe}}) {
      const std::string fake = bin_dir() + "/" + name;
      std::ofstream(fake) << script;
      fs::permissions(fake, fs::perms::owner_all);
    }
  }

  std::string bin_dir() const { return dir_ / "bin"; }
  std::string tmp_dir() const { return dir_ / "tmp"; }
  std::string empty_dir() const { return dir_ / "nothing"; }
  std::string log() const { return dir_ / "log"; }

  std::string animation(std::uint32_t frames) const {
    const std::string path = dir_ / "a.json";
    std::ofstream(path) << scene(frames);
    return path;
  }

  qm_test::EnvChanges env(qm_test::EnvChanges extra = {}) const {
    qm_test::EnvChanges e = {{"PATH", bin_dir() + ":/usr/bin:/bin"},
                             {"TMPDIR", tmp_dir()},
                             {"FAKE_FFMPEG_LOG", log()},
                             {"QUILLMOTE_LOG", "warn"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::vector<std::string> recorded_args() const { return lines(read_file(log() + ".args")); }

  bool tmp_is_empty() const { return fs::is_empty(tmp_dir()); }

  TempDir dir_;
};

TEST_F(RenderVideo, DefaultsAndThePrivateFrameDirectory) {
  const std::string out = dir_ / "videos/nested/out.mp4";
  const auto r = run_quillmote({"render-video", animation(6), out}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const auto args = recorded_args();
  ASSERT_EQ(args.size(), 12u);
  const std::string pattern = args[4];
  const std::string frame_dir = fs::path(pattern).parent_path();
  const std::string prefix = tmp_dir() + "/quillmote-video-";
  ASSERT_EQ(frame_dir.rfind(prefix, 0), 0u) << frame_dir;
  EXPECT_EQ(frame_dir.find_first_not_of("0123456789-", prefix.size()), std::string::npos) << frame_dir;
  // ffmpeg writes a hidden file beside the output, with its extension,
  // which replaces the output once the video is whole.
  const fs::path hidden = args.back();
  EXPECT_EQ(hidden.parent_path(), dir_ / "videos/nested");
  EXPECT_TRUE(qm_test::is_hidden_replacement(hidden.filename(), ".mp4")) << hidden;
  EXPECT_EQ(args, (std::vector<std::string>{"-y", "-framerate", "24", "-i", frame_dir + "/frame%d.png",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "23", hidden}));
  EXPECT_EQ(read_file(log() + ".stdin"), "/dev/null\n");
  EXPECT_EQ(read_file(log() + ".frames"), "6\n");
  EXPECT_EQ(read_file(log() + ".mode"), "700\n");

  EXPECT_EQ(r.out, "rendered 6 frame(s) to " + frame_dir + "\nvideo written to " + out + "\n");
  EXPECT_EQ(read_file(out), "video\n");  // its directories were made first
  EXPECT_EQ(qm_test::files_in(dir_ / "videos/nested"), (std::set<std::string>{"out.mp4"}));
  EXPECT_TRUE(tmp_is_empty());  // the frames are gone again
}

TEST_F(RenderVideo, AMissingTemporaryDirectoryIsMadeWithItsParents) {
  const std::string missing = tmp_dir() + "/not/yet";
  const auto r = run_quillmote({"render-video", animation(2), dir_ / "o.mp4"}, env({{"TMPDIR", missing}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("rendered 2 frame(s) to " + missing + "/quillmote-video-", 0), 0u) << r.out;
  EXPECT_TRUE(fs::is_empty(missing));
}

TEST_F(RenderVideo, CodecsFrameRateAndQuality) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> want;  // arguments 2, 6 to 10 (rate, library, codec pair, factor)
  };
  const Case cases[] = {
      {{"--codec", "vp9"}, {"24", "libvpx-vp9", "-b:v", "0", "-crf", "23"}},
      {{"--codec", "h265", "--fps", "30", "--crf", "18"},
       {"30", "libx265", "-pix_fmt", "yuv420p", "-crf", "18"}},
      {{"--codec", "H265"}, {"24", "libx264", "-pix_fmt", "yuv420p", "-crf", "23"}},
      {{"--codec", "av1", "--fps", "0"}, {"0", "libx264", "-pix_fmt", "yuv420p", "-crf", "23"}},
  };
  const std::string json = animation(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    std::vector<std::string> argv = {"render-video", json, dir_ / "o.mp4"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto r = run_quillmote(argv, env());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto args = recorded_args();
    ASSERT_EQ(args.size(), 12u);
    EXPECT_EQ((std::vector<std::string>{args[2], args[6], args[7], args[8], args[9], args[10]}), c.want);
  }
}

TEST_F(RenderVideo, OutputPathsThatLookLikeOptionsOrProtocols) {
  const std::string json = animation(1);
  for (const std::string name : {"-evil.mp4", "pipe:1"}) {
    SCOPED_TRACE(name);
    const auto r = run_quillmote({"render-video", json, "--", name}, env(), dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // ffmpeg gets the hidden name beside the output, which names a plain
    // file in any case.
    const std::string extension = fs::path(name).extension();
    const std::string hidden = recorded_args().back();
    EXPECT_EQ(hidden.substr(0, 2), "./");
    EXPECT_TRUE(qm_test::is_hidden_replacement(hidden.substr(2), ".tmp" + extension)) << hidden;
    EXPECT_EQ(lines(r.out).back(), "video written to " + name);
    EXPECT_EQ(read_file(dir_ / name), "video\n");
  }
}

TEST_F(RenderVideo, FailingEncoderReportsItsLastFourLines) {
  const std::string out = dir_ / "o.mp4";
  const auto r = run_quillmote({"render-video", animation(3), out}, env({{"FAKE_FFMPEG_FAIL", "1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: ffmpeg failed: line 3 | line 4 | line 5 | line 6\n");
  EXPECT_EQ(r.out.find("video written"), std::string::npos);
  EXPECT_TRUE(tmp_is_empty());
}

// A previous video stays as it was unless the new one is whole: ffmpeg
// failing, ffmpeg reporting a failed write yet ending with 0, and an output
// ffprobe cannot read or finds short all leave it, and no hidden file.
TEST_F(RenderVideo, APreviousVideoSurvivesEveryFailedEncode) {
  struct Case {
    const char* what;
    qm_test::EnvChanges env;
    std::string err;
  };
  const Case cases[] = {
      {"ffmpeg fails",
       {{"FAKE_FFMPEG_FAIL", "1"}},
       "error: ffmpeg failed: line 3 | line 4 | line 5 | line 6\n"},
      {"a failed write with status 0",
       {{"FAKE_FFMPEG_DISK_FULL", "1"}},
       "error: ffmpeg failed: [out#0/mp4 @ 0x1] Error writing trailer: No space left on device\n"},
      {"unreadable output",
       {{"FAKE_FFPROBE_FAIL", "1"}},
       "error: ffmpeg failed: the output is not a whole video (moov atom not found)\n"},
      {"frames missing",
       {{"FAKE_FFPROBE_PACKETS", "2"}},
       "error: ffmpeg failed: the output is not a whole video (2 of 3 frames)\n"},
  };
  const std::string json = animation(3);
  const std::string out = dir_ / "videos/o.mp4";
  fs::create_directories(dir_ / "videos");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(out) << "previous video";
    const auto r = run_quillmote({"render-video", json, out}, env(c.env));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("video written"), std::string::npos);
    EXPECT_EQ(read_file(out), "previous video");
    EXPECT_EQ(qm_test::files_in(dir_ / "videos"), (std::set<std::string>{"o.mp4"}));
    EXPECT_TRUE(tmp_is_empty());
  }
}

// Ctrl-C or a termination request during the encode: ffmpeg is killed,
// the frame directory and the hidden output go, a previous video stays,
// and the command ends by the same signal.
TEST_F(RenderVideo, AnInterruptCleansUpAndEndsBySignal) {
  const std::string json = animation(4);
  const std::string out = dir_ / "o.mp4";
  for (const char* sig : {"INT", "TERM"}) {
    SCOPED_TRACE(sig);
    std::ofstream(out) << "previous video";
    fs::remove(log() + ".pid");
    const auto r = run_quillmote({"render-video", json, out}, env({{"FAKE_FFMPEG_SIGNAL", sig}}));
    EXPECT_EQ(r.status, -1) << r.err;
    EXPECT_EQ(r.signal, std::string(sig) == "INT" ? SIGINT : SIGTERM);
    const pid_t ffmpeg = std::stoi(read_file(log() + ".pid"));
    EXPECT_TRUE(qm_test::wait_until_ended(ffmpeg)) << "ffmpeg " << ffmpeg << " still runs";
    const pid_t leftover = std::stoi(read_file(log() + ".leftover"));
    EXPECT_TRUE(qm_test::wait_until_ended(leftover)) << "what ffmpeg left still runs";
    EXPECT_EQ(read_file(out), "previous video");
    EXPECT_EQ(qm_test::files_in(dir_.path()),
              (std::set<std::string>{"a.json", "bin", "log.args", "log.frames", "log.leftover", "log.mode",
                                     "log.pid", "log.stdin", "nothing", "o.mp4", "tmp"}));
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(RenderVideo, TheEncoderDoesNotOutliveAKilledCommand) {
  // kill -9 leaves no clean-up to run in the command: the helper that holds
  // the encoder's tree learns of the death and ends the encoder and what it
  // left. (Hidden working files stay, as after any kill -9.)
  const auto r =
      run_quillmote({"render-video", animation(2), dir_ / "o.mp4"}, env({{"FAKE_FFMPEG_SIGNAL", "KILL"}}));
  EXPECT_EQ(r.signal, SIGKILL) << r.err;
  const pid_t ffmpeg = std::stoi(read_file(log() + ".pid"));
  EXPECT_TRUE(qm_test::wait_until_ended(ffmpeg)) << "ffmpeg " << ffmpeg << " still runs";
  const pid_t leftover = std::stoi(read_file(log() + ".leftover"));
  EXPECT_TRUE(qm_test::wait_until_ended(leftover)) << "what ffmpeg left still runs";
}

TEST_F(RenderVideo, ZeroFramesStillRunTheEncoder) {
  const auto r =
      run_quillmote({"render-video", animation(0), dir_ / "o.mp4"}, env({{"FAKE_FFMPEG_FAIL", "1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(log() + ".frames"), "0\n");
  EXPECT_EQ(r.err.rfind("error: ffmpeg failed: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out.rfind("rendered 0 frame(s) to ", 0), 0u) << r.out;
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(RenderVideo, MissingOrBrokenFfmpeg) {
  const std::string json = animation(2);
  for (const auto& extra :
       {qm_test::EnvChanges{{"PATH", empty_dir()}}, qm_test::EnvChanges{{"FAKE_FFMPEG_BROKEN", "1"}}}) {
    const auto r = run_quillmote({"render-video", json, dir_ / "o.mp4"}, env(extra));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: ffmpeg is not installed or not in PATH\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_FALSE(fs::exists(log() + ".args"));
  }
}

TEST_F(RenderVideo, OutputDirectoryThatCannotBeMade) {
  const std::string blocker = dir_ / "file";
  std::ofstream(blocker) << "x";
  const auto r = run_quillmote({"render-video", animation(2), blocker + "/sub/o.mp4"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to create output directory: Not a directory (os error 20)\n");
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_FALSE(fs::exists(log() + ".args"));
}

TEST_F(RenderVideo, AFrameThatFailsLeavesTheFramesBehind) {
  const std::string json = dir_ / "bad.json";
  std::ofstream(json)
      << R"({"scene": {"frames": 3, "fill_color": "black", "width": 40000, "height": 10}, "nodes": []})";
  const auto r = run_quillmote({"render-video", json, dir_ / "o.mp4"}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: invalid scene dimensions\n");
  EXPECT_FALSE(tmp_is_empty());
}

// A render worker that dies (killed, or aborting as a crash would) ends the
// command by its signal, as a thread of its own would, but the command is
// alive when it learns of it: the frame directory goes first, the encoder
// never runs, and the previous video stays with nothing beside it.
TEST_F(RenderVideo, AWorkerThatDiesLeavesNothingAndEndsTheCommandByItsSignal) {
  const std::string json = dir_ / "long.json";
  std::ofstream(json) << moving_shapes(2000, 640, 360);
  const std::string out = dir_ / "videos/o.mp4";
  fs::create_directories(dir_ / "videos");
  const auto no_core_file = [] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  };
  for (int sig : {SIGKILL, SIGABRT}) {
    SCOPED_TRACE(sig);
    std::ofstream(out) << "previous video";
    const qm_test::PipedChild child =
        qm_test::spawn_piped(QM_EXECUTABLE, {"render-video", json, out, "-t", "2"},
                             env({{"QUILLMOTE_RENDER_PROCESSES", "always"}}), {}, no_core_file);
    // Frames are being written: every worker has been forked.
    ASSERT_TRUE(qm_test::eventually([&] {
      for (const auto& e : fs::directory_iterator(tmp_dir())) {
        if (fs::exists(e.path() / "frame0.png")) return true;
      }
      return false;
    }));
    const std::vector<pid_t> workers = qm_test::children_of(child.pid);
    ASSERT_EQ(workers.size(), 2u);
    ASSERT_EQ(::kill(workers[1], sig), 0);
    std::string output;
    for (int fd : {child.out_fd, child.err_fd}) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << output;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(output, "");
    for (pid_t w : workers) EXPECT_TRUE(qm_test::wait_until_ended(w)) << "worker " << w;
    EXPECT_TRUE(tmp_is_empty());
    EXPECT_EQ(read_file(out), "previous video");
    EXPECT_EQ(qm_test::files_in(dir_ / "videos"), (std::set<std::string>{"o.mp4"}));
    EXPECT_FALSE(fs::exists(log() + ".args")) << "the encoder ran";
  }
}

// In a mount namespace of its own, a tmpfs of one page at `dir`: a disk
// that fills at the first write of more. Only system calls, as a child's
// set-up must; a child that cannot have it ends with 126.
void small_disk_at(const std::string& dir) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0)
    ::_exit(126);
}

// A disk that fills at the end of the encode, when ffmpeg writes what it
// buffered and the index: the message names the cause, not the statistics
// ffmpeg prints after it, and nothing of the run is left.
TEST(RenderVideoWithFfmpeg, AFullDiskAtTheEndOfTheEncodeNamesTheCause) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 ||
      std::system("ffprobe -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::string disk = dir / "disk";
  const std::string tmp = dir / "tmp";
  fs::create_directories(disk);
  fs::create_directories(tmp);
  if (qm_test::run_program("/bin/true", {}, {}, {}, [&] { small_disk_at(disk); }).status == 126)
    GTEST_SKIP() << "no mount namespace of the test's own (it runs as root in CI)";
  const std::string json = dir / "a.json";
  std::ofstream(json) << moving_shapes(48, 320, 180);
  // The same video where there is room: more than the small disk holds, and
  // less than ffmpeg buffers before its first write.
  const std::string roomy = dir / "roomy.mp4";
  const auto made =
      run_quillmote({"render-video", json, roomy}, {{"QUILLMOTE_LOG", "warn"}, {"TMPDIR", tmp}});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_GT(fs::file_size(roomy), 4096u);
  ASSERT_LT(fs::file_size(roomy), 32768u);
  const std::string out = disk + "/o.mp4";
  const auto r = run_quillmote({"render-video", json, out}, {{"QUILLMOTE_LOG", "warn"}, {"TMPDIR", tmp}}, {},
                               [&] { small_disk_at(disk); });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err.rfind("error: ffmpeg failed: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("kb/s"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("video written"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// A video's frames on two threads or in two worker processes, as the
// setting takes them: every frame reaches the encoder, and the frame
// directory goes.
TEST_F(RenderVideo, FramesFromThreadsOrWorkerProcesses) {
  const struct {
    const char* setting;
    const char* line;
  } cases[] = {{"never", "frames drawn on threads"}, {"always", "frames drawn in worker processes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const auto r = run_quillmote({"render-video", animation(6), dir_ / "o.mp4", "--threads", "2"},
                                 env({{"QUILLMOTE_RENDER_PROCESSES", c.setting},
                                      {"QUILLMOTE_LOG", "warn,server::render=trace"},
                                      {"NO_COLOR", "1"}}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(" TRACE server::render: ") + c.line + " drawers=2"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(log() + ".frames"), "6\n");
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST(RenderVideoWithFfmpeg, TheVideoHasEveryFrame) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0 ||
      std::system("ffprobe -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const std::string json = dir / "a.json";
  std::ofstream(json) << scene(12);
  const std::string out = dir / "out.mp4";
  const auto r = run_quillmote({"render-video", json, out, "--fps", "12"},
                               {{"QUILLMOTE_LOG", "warn"}, {"TMPDIR", dir.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).back(), "video written to " + out);
  const auto probe = qm_test::run_program(
      "/usr/bin/ffprobe",
      {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=nb_read_frames,codec_name,width,height", "-of", "default=noprint_wrappers=1", out});
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("width=64"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("nb_read_frames=12"), std::string::npos) << probe.out;
  // Only the video is left: the frame directory was removed.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    entries += e.path().filename() != "a.json" && e.path().filename() != "out.mp4";
  EXPECT_EQ(entries, 0u);
}

}  // namespace
