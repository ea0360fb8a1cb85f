// POST /export-video and /export-seq-video in process, with a stand-in
// ffmpeg (support/export_server.hpp): the events of success and of every
// failure in their order, the frame files ffmpeg is given, the video that
// replaces an earlier one only when the encode succeeded, a client that
// leaves early, and one real encode read back with ffprobe.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/animdef.hpp"
#include "renderer_core/render_context.hpp"
#include "support/export_server.hpp"
#include "support/files.hpp"
#include "support/png_decode.hpp"
#include "support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::ExportServer;
using qm_test::read_export_stream;

// Fixture sharing one ExportServer across the whole suite: it is started once before the first
// test and stopped after the last. Each test reaches it through server() and starts from reset(),
// so earlier tests can't leak their animation, ffmpeg mode, captured frames or project files into
// later ones.
class VideoExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ExportServer::start(); }
  static void TearDownTestSuite() { ExportServer::stop(); }
  // SetUp runs once per TEST_F, so tests that loop over cases and need a clean server call reset()
  // again themselves.
  void SetUp() override { server().reset(); }

  static ExportServer& server() { return ExportServer::get(); }

  // A scene of `frames` frames whose red bar, 8 pixels wide, moves 8
  // pixels to the right per frame over a background of `background`.
  static std::string moving_bar_scene(int frames, int width, int height,
                                      const std::string& background = "blue") {
    // The bar's x track is linear from 0 at frame 0 to 800 at frame 100, so it moves 8 pixels per
    // frame. At frame 2, for example, the bar covers x 16 to 23, and its height equals the
    // scene's, so every row crosses it.
    const std::string w = std::to_string(width), h = std::to_string(height);
    return R"({"scene":{"name":"bar","frames":)" + std::to_string(frames) + R"(,"fill_color":")" +
           background + R"(","width":)" + w + R"(,"height":)" + h +
           R"(,"children":[1],"cues":[]},"nodes":[{"id":1,"kind":"rect","x":{"values":[)" +
           R"({"frame":0,"value":0,"tr":"L"},{"frame":100,"value":800,"tr":"L"}]},"y":0,"width":8,"height":)" +
           h + R"(,"z_level":0,"fill_color":"red","stroke_color":"","stroke_width":0,"alpha":1}]})";
  }

  static void hold_animation(const std::vector<std::string>& scenes) {
    // Joins the scene objects into one JSON array, with a comma before every one but the first:
    // {"a", "b"} becomes "[a,b]".
    std::string json = "[";
    for (std::size_t i = 0; i < scenes.size(); ++i) json += (i ? "," : "") + scenes[i];
    json += "]";
    auto parsed = engine::parse_animation(json);
    // A fatal assertion in this void helper returns only from the helper; the calling test records
    // the failure and goes on.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // The parsed animation goes straight into the server's state, as if a client had loaded it,
    // and /export-video renders it from there.
    server().state().set_animation(std::move(parsed).value());
  }

  static qm_test::EventStream export_video(const std::string& body) {
    // Posts the body to the running server's port. The stream carries the status, the headers, the
    // raw chunks, the decoded event payloads and whether the response ended.
    return read_export_stream(server().port(), "/export-video", body);
  }
  static qm_test::EventStream export_sequence(const std::string& body) {
    return read_export_stream(server().port(), "/export-seq-video", body);
  }

  static void write_project_file(const std::string& name, const std::string& text) {
    // Written into the project directory, which sequence paths, scripts and the prologue are named
    // relative to. The temporary stream is closed at the end of the statement, so the file is
    // complete before the next request.
    std::ofstream(server().project() / name) << text;
  }

  // The progress events' "done" values, checking that each names `total`,
  // and the events after the last of them.
  static std::multiset<int> progress_done(const std::vector<std::string>& events, int total,
                                          std::vector<std::string>* rest) {
    std::multiset<int> done;
    // regex_match must cover the whole event, so the keys must come in exactly this order and no
    // other field may appear.
    const std::regex progress(R"(\{"done":(\d+),"total":(\d+),"type":"progress"\})");
    for (const std::string& e : events) {
      std::smatch m;
      if (std::regex_match(e, m, progress)) {
        // Any other event seen before a progress event fails here, so all progress events must
        // come first. rest->back() is read only when the expectation fails, that is, when rest is
        // not empty.
        EXPECT_TRUE(rest->empty()) << "a progress event after " << rest->back();
        EXPECT_EQ(std::stoi(m[2]), total) << e;
        // A multiset keeps duplicates and ignores order, so comparing with one_to(n) proves each
        // count from 1 to n came exactly once. For example, {1, 2, 2} fails against {1, 2, 3}.
        done.insert(std::stoi(m[1]));
      } else {
        rest->push_back(e);
      }
    }
    return done;
  }

  // one_to(3) is {1, 2, 3}: the done counts start at 1 and end at the total.
  static std::multiset<int> one_to(int n) {
    std::multiset<int> s;
    for (int i = 1; i <= n; ++i) s.insert(i);
    return s;
  }

  // The frames as the last ffmpeg run received them, numbered from frame0.png. The result is empty
  // when the file is absent or won't decode.
  static std::optional<qm_test::DecodedPng> captured_frame(int n) {
    return qm_test::decode_png_file(
        (server().captured_frames() / ("frame" + std::to_string(n) + ".png")).string());
  }
};

TEST_F(VideoExport, StreamOfOneErrorEventFramedAsServerSentEvents) {
  const qm_test::EventStream s = export_video(R"({"filename":"out.mp4"})");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.content_type, "text/event-stream");
  EXPECT_EQ(s.cache_control, "no-cache");
  ASSERT_EQ(s.chunks.size(), 1u);
  // One chunk, SSE-framed as "data: " + JSON + blank line. As in every expected event, the keys
  // are in alphabetical order.
  EXPECT_EQ(s.chunks[0], "data: {\"message\":\"No animation loaded\",\"type\":\"error\"}\n\n");
  EXPECT_TRUE(s.ended);
  // Failing before any work leaves no working directory behind.
  EXPECT_TRUE(server().work_dirs().empty());
}

TEST_F(VideoExport, FailuresBeforeRenderingAreOneEventEach) {
  const std::string no_ffmpeg =
      R"({"message":"ffmpeg is not installed or not in PATH. Please install ffmpeg to use video export.","type":"error"})";
  struct Case {
    bool animation;
    std::string mode;
    std::string body;
    std::string event;
  };
  // The order of the cases pins the order of the checks. The first case has no animation but still
  // gets "Invalid filename". The third has ffmpeg missing and still gets the name error. The last
  // gets past the ffmpeg check (mode "record") and only then fails the range check, because 5 is
  // after 2.
  const std::vector<Case> cases = {
      // The name is checked first of all, even before the animation.
      {false, "record", R"({"filename":"  "})", R"({"message":"Invalid filename","type":"error"})"},
      {true, "record", R"({"filename":"a..mp4"})", R"({"message":"Invalid filename","type":"error"})"},
      {true, "missing", R"({"filename":"../x.mp4"})", R"({"message":"Invalid filename","type":"error"})"},
      {true, "record", R"({"filename":"sub\\x.mp4"})", R"({"message":"Invalid filename","type":"error"})"},
      {false, "missing", R"({"filename":"x.mp4"})", R"({"message":"No animation loaded","type":"error"})"},
      {true, "missing", R"({"filename":"x.mp4"})", no_ffmpeg},
      {true, "record", R"({"filename":"x.mp4","from_frame":5,"to_frame":2})",
       "{\"message\":\"Invalid frame range 5\u20132\",\"type\":\"error\"}"},
  };
  for (const Case& c : cases) {
    // Resets before each case, because SetUp ran only once for the whole loop.
    server().reset();
    if (c.animation) hold_animation({moving_bar_scene(8, 64, 48)});
    server().set_ffmpeg_mode(c.mode);
    const qm_test::EventStream s = export_video(c.body);
    EXPECT_EQ(s.events, std::vector<std::string>{c.event}) << c.body;
    EXPECT_TRUE(s.ended) << c.body;
    EXPECT_TRUE(server().work_dirs().empty()) << c.body;
    // No early failure creates the exports directory.
    EXPECT_FALSE(fs::exists(server().project() / "exports")) << c.body;
  }
}

TEST_F(VideoExport, EveryFrameThenFfmpegThenDone) {
  hold_animation({moving_bar_scene(3, 64, 48)});
  // The name is trimmed: " out.mp4 " comes back as exports/out.mp4.
  const qm_test::EventStream s = export_video(R"({"filename":" out.mp4 "})");
  std::vector<std::string> rest;
  EXPECT_EQ(progress_done(s.events, 3, &rest), one_to(3));
  EXPECT_EQ(rest, (std::vector<std::string>{R"({"type":"ffmpeg"})",
                                            R"({"path":"exports/out.mp4","type":"done"})"}));
  EXPECT_TRUE(s.ended);

  // ffmpeg read frame0.png … frame2.png of a private directory, with its
  // standard input from /dev/null, and wrote beside the target.
  const std::vector<std::string> args = server().ffmpeg_args();
  // With nothing asked, the twelve arguments carry the defaults: 24 frames per second, libx264
  // with yuv420p, and crf 23. The frame directory is read back from the input pattern so the whole
  // list can be compared at 160.
  ASSERT_EQ(args.size(), 12u);
  const std::string frames_dir = fs::path(args[4]).parent_path().string();
  // The directory lies under the server's temporary directory and ends in digits, which gives each
  // export its own place (see ExportsStartedTogetherWorkApart).
  EXPECT_TRUE(std::regex_match(frames_dir, std::regex(server().tmp().string() + "/quillmote-export-\\d+")))
      << frames_dir;
  EXPECT_EQ(args.back().rfind("exports/", 0), 0u) << args.back();
  // substr(8) drops "exports/". ffmpeg writes a hidden name ending in .tmp.mp4, not out.mp4
  // itself, so the target only changes when that file is moved into place.
  EXPECT_TRUE(qm_test::is_hidden_replacement(args.back().substr(8), ".tmp.mp4")) << args.back();
  EXPECT_EQ(args,
            (std::vector<std::string>{"-y", "-framerate", "24", "-i", frames_dir + "/frame%d.png", "-c:v",
                                      "libx264", "-pix_fmt", "yuv420p", "-crf", "23", args.back()}));
  // Records what ffmpeg's standard input was connected to.
  EXPECT_EQ(server().ffmpeg_stdin(), "/dev/null\n");
  EXPECT_EQ(qm_test::files_in(server().captured_frames()),
            (std::set<std::string>{"frame0.png", "frame1.png", "frame2.png"}));
  EXPECT_EQ(qm_test::files_in(server().project() / "exports"), std::set<std::string>{"out.mp4"});
  // "video\n" is what the recording ffmpeg writes. It now sits under the final name, and the
  // hidden file is gone.
  EXPECT_EQ(qm_test::read_file(server().project() / "exports/out.mp4"), "video\n");
  EXPECT_TRUE(server().work_dirs().empty());
}

TEST_F(VideoExport, RangeOfASceneAtItsOwnSizeOrFitted) {
  // Scene 0: 4 frames of 40 × 30; scene 1: 10 frames of 64 × 48.
  hold_animation({moving_bar_scene(4, 40, 30, "green"), moving_bar_scene(10, 64, 48)});
  // Frames 2 to 5 of scene 1, inclusive, give 4 frames, which is the progress total. fps 0 passes
  // through unchanged. vp9 becomes libvpx-vp9 with -b:v 0 before -crf.
  const qm_test::EventStream s = export_video(
      R"({"filename":"r.webm","scene_index":1,"from_frame":2,"to_frame":5,"fps":0,"codec":"vp9","crf":31,"width":64})");
  std::vector<std::string> rest;
  EXPECT_EQ(progress_done(s.events, 4, &rest), one_to(4));
  ASSERT_EQ(rest.size(), 2u);
  const std::vector<std::string> args = server().ffmpeg_args();
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[2], "0");  // the video's frame rate as asked, 0 too
  EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end() - 1),
            (std::vector<std::string>{"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "31"}));
  EXPECT_EQ(args.back().rfind("exports/", 0), 0u) << args.back();
  EXPECT_TRUE(qm_test::is_hidden_replacement(args.back().substr(8), ".tmp.webm")) << args.back();
  // frame0.png is frame 2 of scene 1: the bar at x 16, on blue, 64 × 48
  // (a width alone does not fit).
  for (int i = 0; i < 4; ++i) {
    auto png = captured_frame(i);
    ASSERT_TRUE(png) << i;
    EXPECT_EQ(png->width, 64u);
    EXPECT_EQ(png->height, 48u);
    // Export frame i is scene frame 2 + i, with the bar's left edge at 8 × (2 + i). Take i = 0:
    // the bar spans 16 to 23, so x 20 is red and x 12 lies left of the bar. Blue there proves
    // scene 1 was used, since scene 0 is green.
    EXPECT_EQ(png->pixel(8 * (2 + i) + 4, 20), (std::vector<std::uint8_t>{255, 0, 0, 255})) << i;
    EXPECT_EQ(png->pixel(8 * (2 + i) - 4, 20), (std::vector<std::uint8_t>{0, 0, 255, 255})) << i;
  }

  // Both sides given: every frame letterboxed into 32 × 32.
  const qm_test::EventStream fitted =
      export_video(R"({"filename":"f.mp4","scene_index":7,"from_frame":9,"width":32,"height":32})");
  // An out-of-range scene_index 7 and from_frame 9 still give one frame: one progress event, then
  // ffmpeg, then done.
  ASSERT_EQ(fitted.events.size(), 3u);
  EXPECT_EQ(fitted.events[2], R"({"path":"exports/f.mp4","type":"done"})");
  // The captured frames now hold this second export's frames, not the first's.
  auto png = captured_frame(0);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 32u);
  EXPECT_EQ(png->height, 32u);
  // 64 × 48 scaled by the smaller ratio, 0.5, becomes 32 × 24, leaving rows above and below. With
  // the picture centred, row 2 lies in the top border.
  EXPECT_EQ(png->pixel(16, 2), (std::vector<std::uint8_t>{0, 0, 0, 255}));  // the black border
}

TEST_F(VideoExport, FailedFramesStopBeforeEncoding) {
  // Wider than any frame may be.
  hold_animation({moving_bar_scene(3, 40000, 10)});
  // Rendering fails before any progress event, so the stream holds one error, ffmpeg never runs,
  // and the working directory is removed.
  const qm_test::EventStream s = export_video(R"({"filename":"out.mp4"})");
  EXPECT_EQ(s.events, std::vector<std::string>{
                          R"({"message":"Render failed: invalid scene dimensions","type":"error"})"});
  EXPECT_TRUE(s.ended);
  EXPECT_TRUE(server().ffmpeg_args().empty());
  EXPECT_TRUE(server().work_dirs().empty());
  // The export's job of the render context ended with its failure.
  const renderer_core::RenderContext::Counts n = server().state().render()->counts();
  EXPECT_GT(n.jobs_begun, 0u);
  EXPECT_EQ(n.jobs_ended, n.jobs_begun);
}

TEST_F(VideoExport, FailedEncodeOrExportsDirKeepsThePreviousVideo) {
  hold_animation({moving_bar_scene(2, 64, 48)});
  ASSERT_EQ(export_video(R"({"filename":"out.mp4"})").events.back(),
            R"({"path":"exports/out.mp4","type":"done"})");

  // In this mode every frame still renders, so the error follows the progress and ffmpeg events.
  server().set_ffmpeg_mode("fail");
  const qm_test::EventStream failed = export_video(R"({"filename":"out.mp4"})");
  std::vector<std::string> rest;
  EXPECT_EQ(progress_done(failed.events, 2, &rest), one_to(2));
  // The expected message shows ffmpeg's stderr lines joined with " | " and its final line labelled
  // "last:".
  EXPECT_EQ(rest,
            (std::vector<std::string>{
                R"({"type":"ffmpeg"})",
                R"({"message":"ffmpeg failed: line 2 | line 3 | line 4 | last: boom","type":"error"})"}));
  EXPECT_EQ(qm_test::read_file(server().project() / "exports/out.mp4"), "video\n");
  EXPECT_EQ(qm_test::files_in(server().project() / "exports"), std::set<std::string>{"out.mp4"});
  EXPECT_TRUE(server().work_dirs().empty());

  // An encoder that ends with status 0 having written nothing: no whole
  // video, so no done event, and the previous video stays.
  server().set_ffmpeg_mode("empty");
  // Exit status 0 with nothing written still counts as a failure. Only the message's prefix is
  // compared, because the reason after "(" varies.
  const qm_test::EventStream empty = export_video(R"({"filename":"out.mp4"})");
  rest.clear();
  EXPECT_EQ(progress_done(empty.events, 2, &rest), one_to(2));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], R"({"type":"ffmpeg"})");
  EXPECT_EQ(rest[1].rfind(R"({"message":"ffmpeg failed: the output is not a whole video ()", 0), 0u)
      << rest[1];
  EXPECT_TRUE(empty.ended);
  EXPECT_EQ(qm_test::read_file(server().project() / "exports/out.mp4"), "video\n");
  EXPECT_EQ(qm_test::files_in(server().project() / "exports"), std::set<std::string>{"out.mp4"});
  EXPECT_TRUE(server().work_dirs().empty());

  // "exports" is a file: the error comes after the ffmpeg event.
  server().reset();
  // reset() removed the exports directory, so the regular file written next is what stands in its
  // way. The failure comes only after rendering: one progress event, then ffmpeg, then the error
  // with the system's text.
  hold_animation({moving_bar_scene(1, 64, 48)});
  std::ofstream(server().project() / "exports") << "not a directory";
  const qm_test::EventStream no_dir = export_video(R"({"filename":"out.mp4"})");
  ASSERT_EQ(no_dir.events.size(), 3u);
  EXPECT_EQ(no_dir.events[1], R"({"type":"ffmpeg"})");
  EXPECT_EQ(no_dir.events[2],
            R"j({"message":"Failed to create exports dir: File exists (os error 17)","type":"error"})j");
  EXPECT_TRUE(server().work_dirs().empty());
}

// Names as long as the system takes (251 and 255 bytes): written, with no
// hidden file left; the hidden name ffmpeg writes first is never longer.
TEST_F(VideoExport, NamesUpToTheSystemsLimitAreWritten) {
  hold_animation({moving_bar_scene(1, 64, 48)});
  std::set<std::string> written;
  // Names of 251 and 255 bytes including ".mp4". Getting done for 255 shows the hidden name
  // written first also fits the limit.
  for (const std::size_t length : {251u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'v') + ".mp4";
    const qm_test::EventStream s = export_video(R"({"filename":")" + name + R"("})");
    ASSERT_FALSE(s.events.empty());
    EXPECT_EQ(s.events.back(), R"({"path":"exports/)" + name + R"(","type":"done"})");
    EXPECT_EQ(qm_test::read_file(server().project() / "exports" / name), "video\n");
    written.insert(name);
  }
  // Only the two final names remain, so neither run left its hidden file behind.
  EXPECT_EQ(qm_test::files_in(server().project() / "exports"), written);
  EXPECT_TRUE(server().work_dirs().empty());
}

// A video name that is a link is replaced itself: the file it names
// outside the project stays as it was.
TEST_F(VideoExport, AVideoNameThatIsALinkIsReplacedNotWrittenThrough) {
  // exports/out.mp4 is made a symbolic link to a file outside the project. After the export, the
  // link itself has become a regular file holding the video, and the file it pointed to still
  // holds "precious".
  hold_animation({moving_bar_scene(2, 64, 48)});
  // Beside the project, outside it and outside the temporary directory.
  const fs::path outside = server().project().parent_path() / "outside";
  // Cleared first, since this directory lies outside the project and a file left by an earlier run
  // could decide the check.
  fs::remove_all(outside);
  fs::create_directories(outside);
  const fs::path victim = outside / "victim.mp4";
  std::ofstream(victim) << "precious";
  fs::create_directories(server().project() / "exports");
  fs::create_symlink(victim, server().project() / "exports/out.mp4");
  EXPECT_EQ(export_video(R"({"filename":"out.mp4"})").events.back(),
            R"({"path":"exports/out.mp4","type":"done"})");
  EXPECT_EQ(qm_test::read_file(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(server().project() / "exports/out.mp4"));
  EXPECT_EQ(qm_test::read_file(server().project() / "exports/out.mp4"), "video\n");
}

TEST_F(VideoExport, ClientThatLeavesDoesNotStopTheExport) {
  hold_animation({moving_bar_scene(40, 64, 48)});
  // In "gate" mode, ffmpeg waits until open_gate() is called, which holds the export at a known
  // point.
  server().set_ffmpeg_mode("gate");
  {
    qm_test::HttpConnection c(server().port());
    c.send(qm_test::json_post("/export-video", R"({"filename":"left.mp4"})"));
    ASSERT_TRUE(c.read_header());
    // The connection closes at the end of this block, right after the first progress event
    // arrives.
    ASSERT_TRUE(c.read_chunk());  // the first progress event; then the client goes
  }
  // The work goes on without the client: ffmpeg is reached and, let through,
  // delivers; the working directory goes last.
  ASSERT_TRUE(ExportServer::wait_until([] { return fs::exists(server().bin() / "stdin"); }));
  // While ffmpeg waits, the working directory still exists, so it is removed only after ffmpeg
  // ends.
  EXPECT_EQ(server().work_dirs().size(), 1u);
  server().open_gate();
  // After the gate opens, the video appears and the directory goes away, even though no client is
  // reading.
  EXPECT_TRUE(ExportServer::wait_until(
      [] { return fs::exists(server().project() / "exports/left.mp4") && server().work_dirs().empty(); }));
  // All 40 frames were rendered and handed over after the client left.
  EXPECT_EQ(qm_test::files_in(server().captured_frames()).size(), 40u);
}

TEST_F(VideoExport, ExportsStartedTogetherWorkApart) {
  hold_animation({moving_bar_scene(2, 64, 48)});
  // Gating keeps every ffmpeg waiting, so three working directories seen at once prove three
  // exports running together in separate places.
  server().set_ffmpeg_mode("gate");
  std::vector<std::thread> clients;
  std::vector<qm_test::EventStream> streams(3);
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back(
        [i, &streams] { streams[i] = export_video(R"({"filename":"v)" + std::to_string(i) + R"(.mp4"})"); });
  }
  // All three wait in ffmpeg at once, each with a directory of its own.
  EXPECT_TRUE(ExportServer::wait_until([] { return server().work_dirs().size() == 3; }));
  // The wait above uses EXPECT, not ASSERT: returning early would skip open_gate and the joins,
  // and destroying a joinable std::thread terminates the program.
  server().open_gate();
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < 3; ++i) {
    // Each thread writes only its own streams[i], and the values are read after join. Four events
    // means 2 progress events, ffmpeg and done.
    ASSERT_EQ(streams[i].events.size(), 4u) << i;
    EXPECT_EQ(streams[i].events[3], R"({"path":"exports/v)" + std::to_string(i) + R"(.mp4","type":"done"})");
  }
  EXPECT_TRUE(server().work_dirs().empty());
}

TEST_F(VideoExport, RealEncodeHasEveryFrameAtItsSize) {
  hold_animation({moving_bar_scene(6, 64, 48)});
  // "real" runs an actual encoder. ffprobe then decodes the first video stream, counts its frames
  // and prints key=value lines.
  server().set_ffmpeg_mode("real");
  const qm_test::EventStream s = export_video(R"({"filename":"real.mp4","fps":12})");
  ASSERT_FALSE(s.events.empty());
  ASSERT_EQ(s.events.back(), R"({"path":"exports/real.mp4","type":"done"})");
  const qm_test::RunResult probe = qm_test::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames,width,height", "-of", "default=noprint_wrappers=1",
                           (server().project() / "exports/real.mp4").string()});
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_NE(probe.out.find("width=64\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("height=48\n"), std::string::npos) << probe.out;
  // All 6 frames are present at 64 × 48. fps 12 changes the timing, not the frame count.
  EXPECT_NE(probe.out.find("nb_read_frames=6\n"), std::string::npos) << probe.out;
  // Only real.mp4 remains, with no hidden file.
  EXPECT_EQ(qm_test::files_in(server().project() / "exports"), std::set<std::string>{"real.mp4"});
}

// ---- Sequences

// A scene script of the stand-in package: `frames` frames of a w × h scene.
std::string scene_script(const std::string& frames, int w, int h, const std::string& color = "white") {
  // frames is raw text placed into the script. scene_script("10", 40, 30) yields a 10-frame, 40 ×
  // 30 white scene with one red 4 × 4 rect.
  return "with Scene(frames=" + frames + ", width=" + std::to_string(w) + ", height=" + std::to_string(h) +
         ", color=\"" + color + "\"):\n    rect(x=0, y=0, width=4, height=4, color=\"red\")\n";
}

TEST_F(VideoExport, SequenceIsOneRunOfFramesAcrossItsAnimations) {
  write_project_file("a.py", scene_script("10", 40, 30));
  write_project_file("b.py", scene_script("20", 64, 48));
  // The entry 7 is not a file name. It is passed over without ending the export: 10 + 20 = 30
  // frames.
  write_project_file("talk.qmsq", R"({"scene_files":["a.py",7,"b.py"]})");
  const qm_test::EventStream s = export_sequence(R"({"seq_path":"talk.qmsq","filename":"talk.mp4"})");
  std::vector<std::string> rest;
  EXPECT_EQ(progress_done(s.events, 30, &rest), one_to(30));
  EXPECT_EQ(rest, (std::vector<std::string>{R"({"type":"ffmpeg"})",
                                            R"({"path":"exports/talk.mp4","type":"done"})"}));
  EXPECT_TRUE(s.ended);

  const std::vector<std::string> args = server().ffmpeg_args();
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[2], "24");
  // Sequence frames sit in a frames subdirectory of a per-export directory under the temporary
  // directory, numbered as one run.
  EXPECT_TRUE(std::regex_match(
      args[4], std::regex(server().tmp().string() + "/quillmote-seqvideo-\\d+/frames/frame%d\\.png")))
      << args[4];
  EXPECT_EQ(qm_test::files_in(server().captured_frames()).size(), 30u);
  // The second animation's first frame follows the first's last.
  EXPECT_EQ(captured_frame(9)->width, 40u);
  // Frame 9 is a.py's last frame (40 wide) and frame 10 is b.py's first (64 wide), so the
  // numbering continues across files.
  EXPECT_EQ(captured_frame(10)->width, 64u);
  EXPECT_EQ(captured_frame(29)->width, 64u);
  EXPECT_TRUE(server().work_dirs().empty());
}

TEST_F(VideoExport, SequenceAtFrameRateZeroRunsAndEncodesAtOne) {
  // The prologue, named relative to the project, sets the size.
  write_project_file("pro.py", "W = 40\n");
  // With fps 0, FPS evaluates to 1, so FPS * 3 gives 3 frames, matching the total at 405.
  write_project_file("fps.py", "with Scene(frames=FPS * 3, width=W, height=30):\n    rect()\n");
  // A zero-frame scene adds nothing to the run and does not stop it.
  write_project_file("empty.py", "with Scene(frames=0):\n    rect()\n");
  write_project_file("s.qmsq", R"({"scene_files":["empty.py","fps.py"]})");
  // The prologue is installed before the request. It is named relative to the project and supplies
  // W = 40, checked at 409.
  server::ProjectConfig config;
  config.prologue = "pro.py";
  server().state().install_config(config);
  const qm_test::EventStream s = export_sequence(R"({"seq_path":"s.qmsq","filename":"s.mp4","fps":0})");
  std::vector<std::string> rest;
  EXPECT_EQ(progress_done(s.events, 3, &rest), one_to(3));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1], R"({"path":"exports/s.mp4","type":"done"})");
  // The encoder is told 1 frame per second, not the 0 that was asked for.
  EXPECT_EQ(server().ffmpeg_args().at(2), "1");
  EXPECT_EQ(captured_frame(0)->width, 40u);
}

TEST_F(VideoExport, SequenceFailuresInTheirOrder) {
  write_project_file("a.py", scene_script("2", 40, 30));
  write_project_file("boom.py", "import sys\nsys.stderr.write('boom\\n')\nsys.exit(2)\n");
  write_project_file("silent.py", "import os\nos._exit(0)\n");
  // The script defines an empty scene list, so rendering fails with zero scenes.
  write_project_file("empty.py", "ANIMATION_JSON = '[]'\n");
  write_project_file("ok.qmsq", R"({"scene_files":["a.py"]})");
  write_project_file("boom.qmsq", R"({"scene_files":["a.py","boom.py","a.py"]})");
  write_project_file("silent.qmsq", R"({"scene_files":["silent.py"]})");
  write_project_file("empty.qmsq", R"({"scene_files":["empty.py"]})");
  // A top-level array and an entry list with no names produce two different messages
  // ("scene_files" and "scene files").
  write_project_file("array.qmsq", R"(["a.py"])");
  write_project_file("numbers.qmsq", R"({"scene_files":[1,2]})");
  write_project_file("broken.qmsq", R"({"scene_files":)");
  const std::string no_ffmpeg =
      "ffmpeg is not installed or not in PATH. Please install ffmpeg to use video export.";
  struct Case {
    std::string mode;
    std::string seq;
    std::string filename;
    std::string message;
  };
  // Listed in check order: name, ffmpeg, reading, parsing, shape, names, each script run, the
  // script's output, then rendering. boom.qmsq processes a.py first, and boom.py stops it, with
  // its exit code and stderr in the message.
  const std::vector<Case> cases = {
      {"missing", "missing.qmsq", "a/b.mp4", "Invalid filename"},
      {"missing", "missing.qmsq", "x.mp4", no_ffmpeg},
      {"record", "missing.qmsq", "x.mp4", "Failed to read sequence: No such file or directory (os error 2)"},
      {"record", "broken.qmsq", "x.mp4",
       "Failed to parse sequence: EOF while parsing a value at line 1 column 15"},
      {"record", "array.qmsq", "x.mp4", "Sequence has no scene_files"},
      {"record", "numbers.qmsq", "x.mp4", "Sequence has no scene files"},
      {"record", "boom.qmsq", "x.mp4", "Failed to process 'boom.py': python3 exited with code Some(2): boom"},
      {"record", "silent.qmsq", "x.mp4",
       "Failed to process 'silent.py': python3 did not produce output file"},
      {"record", "empty.qmsq", "x.mp4", "Render failed: animation must contain at least one scene"},
  };
  for (const Case& c : cases) {
    // No reset between cases: ffmpeg_args stays empty only because no case gets as far as ffmpeg.
    server().set_ffmpeg_mode(c.mode);
    const qm_test::EventStream s =
        export_sequence(R"({"seq_path":")" + c.seq + R"(","filename":")" + c.filename + R"("})");
    ASSERT_EQ(s.events.size(), 1u) << c.seq << " " << c.message;
    EXPECT_EQ(s.events[0], R"({"message":")" + c.message + R"(","type":"error"})");
    EXPECT_TRUE(s.ended);
    EXPECT_TRUE(server().work_dirs().empty()) << c.message;
    EXPECT_TRUE(server().ffmpeg_args().empty());
  }
  // None of the failures created the exports directory.
  EXPECT_FALSE(fs::exists(server().project() / "exports"));
}

// An encoder that ends with status 0 having written nothing is caught with
// or without ffprobe on PATH, for both routes (/export-video with ffprobe
// above): an error event, and the previous video stays, alone.
TEST_F(VideoExport, AnEncoderThatWritesNothingKeepsThePreviousVideo) {
  // a.py gives 2 frames, as does the held animation, so progress_done(…, 2) fits both routes.
  write_project_file("a.py", scene_script("2", 40, 30));
  write_project_file("s.qmsq", R"({"scene_files":["a.py"]})");
  // Left open after "(": the event's start, with the reason following it.
  const std::string not_whole = R"({"message":"ffmpeg failed: the output is not a whole video ()";
  const struct {
    bool sequence;
    bool ffprobe;
    std::string error;  // "…(": the start of the event, ffprobe's reason after it
  } cases[] = {
      {false, false, not_whole + R"j(it is empty)","type":"error"})j"},
      {true, false, not_whole + R"j(it is empty)","type":"error"})j"},
      {true, true, not_whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sequence ? "/export-seq-video" : "/export-video") +
                 (c.ffprobe ? " with ffprobe" : " without ffprobe"));
    // Held for each case. Only the /export-video cases render it; the sequence cases render
    // s.qmsq.
    hold_animation({moving_bar_scene(2, 64, 48)});
    server().set_ffmpeg_mode("record");
    server().set_ffprobe_present(c.ffprobe);
    auto run = [&] {
      return c.sequence ? export_sequence(R"({"seq_path":"s.qmsq","filename":"out.mp4"})")
                        : export_video(R"({"filename":"out.mp4"})");
    };
    // A good export first, so exports/out.mp4 exists before the failing run.
    ASSERT_EQ(run().events.back(), R"({"path":"exports/out.mp4","type":"done"})");
    // Overwritten with "previous" so a surviving file can't be confused with the "video\n" that
    // "record" writes.
    std::ofstream(server().project() / "exports/out.mp4") << "previous";

    server().set_ffmpeg_mode("empty");
    const qm_test::EventStream s = run();
    std::vector<std::string> rest;
    EXPECT_EQ(progress_done(s.events, 2, &rest), one_to(2));
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], R"({"type":"ffmpeg"})");
    // Without ffprobe, the reason is always "it is empty" and the whole event is compared. With
    // ffprobe, only the prefix up to "(" is compared.
    if (c.error.ends_with("(")) {
      EXPECT_EQ(rest[1].rfind(c.error, 0), 0u) << rest[1];
    } else {
      EXPECT_EQ(rest[1], c.error);
    }
    EXPECT_TRUE(s.ended);
    // The earlier video survives, alone, with no hidden file left.
    EXPECT_EQ(qm_test::read_file(server().project() / "exports/out.mp4"), "previous");
    EXPECT_EQ(qm_test::files_in(server().project() / "exports"), std::set<std::string>{"out.mp4"});
    EXPECT_TRUE(server().work_dirs().empty());
  }
}

}  // namespace
