// A render split by frames over many machines (examples/distributed): the
// shares of the tasks of a Kubernetes Indexed Job or a Slurm job array,
// each a process of its own with the variables its engine sets, add up to
// one whole `render-png`, byte for byte, and the join encodes them as
// `render-video` does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::EnvChanges;
using qm_test::files_in;
using qm_test::read_file;
using qm_test::RunResult;
using qm_test::TempDir;
using qm_test::write_file;

const std::string kScripts = QM_SOURCE_DIR "/examples/distributed";

// Two scenes of 64 x 36 (even sides, as yuv420p needs), 11 and 6 frames:
// a disc that slides and a label that fades in.
std::string animation_json(std::uint32_t first_frames = 11, std::uint32_t second_frames = 6) {
  auto scene = [](std::uint32_t frames, const char* background) {
    return R"({"scene": {"frames": )" + std::to_string(frames) + R"(, "fill_color": ")" + background +
           R"(", "width": 64, "height": 36, "children": [1, 2]},
  "nodes": [{"id": 1, "kind": "ellipse", "y": 8, "width": 20, "height": 20, "z_level": 0,
             "x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 10, "value": 44, "tr": "L"}]},
             "fill_color": "white", "stroke_color": "", "stroke_width": 0, "alpha": 1},
            {"id": 2, "kind": "text", "x": 2, "y": 20, "z_level": 1, "fill_color": "black",
             "stroke_color": "", "stroke_width": 0, "font": "DejaVu Sans", "font_size": 12,
             "font_weight": 700, "italic": false, "children": [3],
             "alpha": {"values": [{"frame": 0, "value": 0, "tr": "L"}, {"frame": 5, "value": 1, "tr": "L"}]}},
            {"id": 3, "kind": "t_span", "text": "Quill", "fill_color": "black", "stroke_color": "",
             "stroke_width": 0, "alpha": 1, "font": "DejaVu Sans", "font_size": 12, "font_weight": 700,
             "italic": false}]})";
  };
  return "[" + scene(first_frames, "#336699") + "," + scene(second_frames, "#993366") + "]";
}
constexpr std::uint32_t kTotal = 17;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The environment of a script run: nothing of the caller's batch engine
// (the suite may itself run as one), the built quillmote, quiet logs and a
// temporary directory of the test's own.
EnvChanges script_env(const TempDir& dir, const EnvChanges& extra = {}) {
  EnvChanges env;
  for (const char* name :
       {"TASK_INDEX", "TASK_COUNT", "JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT",
        "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX", "SLURM_CPUS_PER_TASK", "SLURM_SUBMIT_DIR",
        "QUILLMOTE_DISTRIBUTED", "QUILLMOTE_RENDER_THREADS"})
    env[name] = std::nullopt;
  env["QUILLMOTE"] = QM_EXECUTABLE;
  env["QUILLMOTE_LOG"] = "warn";
  env["TMPDIR"] = dir / "tmp";
  fs::create_directories(dir / "tmp");
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

RunResult run_script(const std::string& script, const std::vector<std::string>& args, const EnvChanges& env) {
  std::vector<std::string> argv = {script};
  argv.insert(argv.end(), args.begin(), args.end());
  return qm_test::run_program("/bin/sh", argv, env);
}

// Runs every task at once, each as a process of its own, as the engine's
// machines would.
std::vector<RunResult> run_tasks(const std::string& script, const std::vector<std::string>& args,
                                 const std::vector<EnvChanges>& task_envs) {
  std::vector<std::future<RunResult>> running;
  for (const EnvChanges& env : task_envs)
    running.push_back(std::async(std::launch::async, [&, env] { return run_script(script, args, env); }));
  std::vector<RunResult> done;
  for (auto& r : running) done.push_back(r.get());
  return done;
}

// The frames a share's render-png runs say they rendered, summed.
std::uint64_t rendered_count(const std::string& out) {
  static const std::regex line(R"(^rendered ([0-9]+) frame\(s\) to .*$)");
  std::uint64_t sum = 0;
  for (const std::string& l : lines(out)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) sum += std::stoull(m[1]);
  }
  return sum;
}

// Every file of `whole` is in `shared` with the same bytes, and nothing else is.
void expect_same_files(const fs::path& shared, const fs::path& whole) {
  ASSERT_EQ(files_in(shared), files_in(whole));
  for (const std::string& name : files_in(whole)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(shared / name), read_file(whole / name));
  }
}

std::string render_whole(const TempDir& dir, const std::string& json, std::vector<std::string> options = {}) {
  const std::string whole = dir / "whole";
  std::vector<std::string> args = {"render-png", json, whole};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = qm_test::run_quillmote(args, {{"QUILLMOTE_LOG", "warn"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(whole).size(), kTotal * (options.empty() ? 1 : 2));
  return whole;
}

TEST(DistributedRender, SharesOfAKubernetesIndexedJobMakeTheWholeRender) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", animation_json());
  const std::string shared = dir / "shared/frames";
  std::vector<EnvChanges> tasks;
  for (int i = 0; i < 3; ++i)
    tasks.push_back(script_env(dir, {{"JOB_COMPLETION_INDEX", std::to_string(i)}, {"TASK_COUNT", "3"}}));
  const auto done =
      run_tasks(kScripts + "/render_share.sh", {json, shared, "--write-tree", "--threads", "2"}, tasks);

  // 17 frames in three shares: 0 to 4, 5 to 10, 11 to 16.
  const char* const said[] = {"task 0 of 3: frames 0 to 4 of 17", "task 1 of 3: frames 5 to 10 of 17",
                              "task 2 of 3: frames 11 to 16 of 17"};
  std::uint64_t rendered = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(done[i].status, 0) << done[i].err;
    EXPECT_EQ(done[i].err, "");
    EXPECT_EQ(done[i].out.substr(0, done[i].out.find('\n')), said[i]);
    rendered += rendered_count(done[i].out);
  }
  // No frame twice: the shares' counts add up to the animation's.
  EXPECT_EQ(rendered, kTotal);
  expect_same_files(shared, render_whole(dir, json, {"--write-tree"}));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // the count's scratch directories are gone
}

TEST(DistributedRender, TasksOfASlurmArrayMakeTheWholeRender) {
  TempDir dir;
  const std::string json = write_file(dir, "a.json", animation_json());
  const std::string shared = dir / "shared";
  // sbatch --array=1-3 --cpus-per-task=2, with the scripts found through
  // QUILLMOTE_DISTRIBUTED as submit.sh sets it.
  std::vector<EnvChanges> tasks;
  for (int id = 1; id <= 3; ++id)
    tasks.push_back(script_env(dir, {{"SLURM_ARRAY_TASK_ID", std::to_string(id)},
                                     {"SLURM_ARRAY_TASK_COUNT", "3"},
                                     {"SLURM_ARRAY_TASK_MIN", "1"},
                                     {"SLURM_ARRAY_TASK_MAX", "3"},
                                     {"SLURM_CPUS_PER_TASK", "2"},
                                     {"QUILLMOTE_DISTRIBUTED", kScripts}}));
  const auto done = run_tasks(kScripts + "/slurm/render_array.sbatch", {json, shared}, tasks);
  std::uint64_t rendered = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(done[i].status, 0) << done[i].err;
    EXPECT_EQ(done[i].out.rfind("task " + std::to_string(i) + " of 3: ", 0), 0u) << done[i].out;
    rendered += rendered_count(done[i].out);
  }
  EXPECT_EQ(rendered, kTotal);
  expect_same_files(shared, render_whole(dir, json));
}

bool have_ffmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
         std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// The video frames ffprobe decodes from `video`.
std::string decoded_frames(const std::string& video) {
  const RunResult probe = qm_test::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", video});
  EXPECT_EQ(probe.status, 0) << probe.err;
  return probe.out;
}

// Frames of one size, the scenes' own or every share's --target-resolution:
// the joined video is render-video's file.
TEST(DistributedRender, TheJoinedVideoIsRenderVideos) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (scripts/setup.sh installs them)";
  const std::vector<std::vector<std::string>> option_sets = {{}, {"--target-resolution", "96x40"}};
  for (const auto& options : option_sets) {
    SCOPED_TRACE(options.empty() ? "the scenes' size" : options[1]);
    TempDir dir;
    const std::string json = write_file(dir, "a.json", animation_json());
    const std::string shared = dir / "shared";
    std::vector<std::string> share_args = {json, shared};
    share_args.insert(share_args.end(), options.begin(), options.end());
    std::vector<EnvChanges> tasks;
    for (int i = 0; i < 3; ++i)
      tasks.push_back(script_env(dir, {{"TASK_INDEX", std::to_string(i)}, {"TASK_COUNT", "3"}}));
    for (const RunResult& r : run_tasks(kScripts + "/render_share.sh", share_args, tasks))
      ASSERT_EQ(r.status, 0) << r.err;

    const std::string joined = dir / "out/joined.mp4";
    const RunResult join =
        run_script(kScripts + "/join_video.sh", {json, shared, joined, "--fps", "12"}, script_env(dir));
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(join.out, "video written to " + joined + "\n");
    EXPECT_EQ(files_in(dir / "out"), (std::set<std::string>{"joined.mp4"}));  // no hidden file left

    const std::string whole = dir / "whole.mp4";
    std::vector<std::string> video_args = {"render-video", json, whole, "--fps", "12"};
    video_args.insert(video_args.end(), options.begin(), options.end());
    const RunResult video =
        qm_test::run_quillmote(video_args, {{"QUILLMOTE_LOG", "warn"}, {"TMPDIR", dir / "tmp"}});
    ASSERT_EQ(video.status, 0) << video.err;
    EXPECT_EQ(decoded_frames(whole), std::to_string(kTotal) + "\n");
    EXPECT_EQ(decoded_frames(joined), decoded_frames(whole));
    // The same frames through the same encoder and arguments: the same file.
    EXPECT_TRUE(read_file(joined) == read_file(whole)) << "the joined video differs from render-video's";
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  }
}

// Records its arguments, one a line, in $FAKE_LOG.args and writes a video
// to the last one; -version succeeds.
constexpr const char* kFakeFfmpeg = R"(#!/bin/sh
[ "$1" = -version ] && exit 0
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE_LOG.args"
for a in "$@"; do out=$a; done
echo video > "$out"
)";

// A stand-in for quillmote: the count of $FAKE_TOTAL frames, asked as
// common.sh asks it, and otherwise one line per render-png run in
// $FAKE_LOG.runs, its --frames values separated by blanks.
constexpr const char* kFakeQuillmote = R"(#!/bin/sh
case " $* " in
  *" --target-resolution 4294967295x4294967295 "*)
    echo "2026-01-01T00:00:00.000000Z  INFO server::render: rendering frames count=$FAKE_TOTAL"
    echo "error: invalid target resolution" >&2
    exit 1 ;;
esac
line= take=
for a in "$@"; do
  if [ -n "$take" ]; then line="$line $a"; take=; fi
  [ "$a" = --frames ] && take=1
done
echo "${line# }" >> "$FAKE_LOG.runs"
if [ -n "$FAKE_HOLD" ]; then echo $$ > "$FAKE_LOG.pid"; exec sleep 600; fi
)";

class DistributedScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    for (const auto& [name, script] :
         {std::pair{"ffmpeg", kFakeFfmpeg}, std::pair{"quillmote", kFakeQuillmote},
          std::pair{"ffprobe", "#!/bin/sh\necho 100000\n"}}) {
      const std::string path = dir_ / ("bin/" + std::string(name));
      std::ofstream(path) << script;
      fs::permissions(path, fs::perms::owner_all);
    }
  }

  // With the stand-ins first on the PATH; `real_quillmote` keeps the built one.
  EnvChanges env(EnvChanges extra = {}, bool real_quillmote = false) const {
    EnvChanges e = script_env(dir_, {{"PATH", dir_ / "bin:/usr/bin:/bin"}, {"FAKE_LOG", log()}});
    if (!real_quillmote) e["QUILLMOTE"] = dir_ / "bin/quillmote";
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::string log() const { return dir_ / "log"; }

  // The --frames values of each render-png run, numbers in order.
  std::vector<std::vector<std::vector<std::uint64_t>>> runs() const {
    std::vector<std::vector<std::vector<std::uint64_t>>> out;
    for (const std::string& line : lines(read_file(log() + ".runs"))) {
      auto& run = out.emplace_back();
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        auto& option = run.emplace_back();
        std::istringstream numbers(word);
        for (std::string n; std::getline(numbers, n, ',');) option.push_back(std::stoull(n));
      }
    }
    fs::remove(log() + ".runs");
    return out;
  }

  TempDir dir_;
};

// Task i of n renders frames floor(i * total / n) up to floor((i + 1) *
// total / n), in runs of at most 10000 frames, --frames of at most 1000.
TEST_F(DistributedScripts, SharesCoverEveryFrameOnceInBoundedRuns) {
  struct Case {
    std::uint64_t total, tasks;
  };
  const Case cases[] = {{17, 3}, {2, 5}, {0, 2}, {1, 1}, {25001, 2}, {4294967295, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " frames, " + std::to_string(c.tasks) + " tasks");
    std::uint64_t next = 0;
    // The last task of the largest case only: four billion frames are not listed here.
    const std::uint64_t first_task = c.total > 100000 ? c.tasks - 1 : 0;
    if (first_task) next = first_task * c.total / c.tasks;
    for (std::uint64_t i = first_task; i < c.tasks; ++i) {
      const RunResult r = run_script(kScripts + "/render_share.sh", {"a.json", "frames"},
                                     env({{"FAKE_TOTAL", std::to_string(c.total)},
                                          {"TASK_INDEX", std::to_string(i)},
                                          {"TASK_COUNT", std::to_string(c.tasks)}}));
      ASSERT_EQ(r.status, 0) << r.err;
      std::uint64_t share = 0;
      for (const auto& run : runs()) {
        std::uint64_t in_run = 0;
        for (const auto& option : run) {
          EXPECT_LE(option.size(), 1000u);
          for (std::uint64_t frame : option) EXPECT_EQ(frame, next++);
          in_run += option.size();
        }
        EXPECT_LE(in_run, 10000u);
        share += in_run;
      }
      EXPECT_GE(share, c.total / c.tasks);
      EXPECT_LE(share, c.total / c.tasks + 1);
      if (share == 0) {
        EXPECT_EQ(r.out, "task " + std::to_string(i) + " of " + std::to_string(c.tasks) +
                             ": no frames to render (the animation has " + std::to_string(c.total) + ")\n");
      }
    }
    EXPECT_EQ(next, c.total);
  }
}

TEST_F(DistributedScripts, TaskSettingsThatCannotBeAShareAreRefused) {
  struct Case {
    EnvChanges env;
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {{},
       {},
       "error: no task index: run as a Kubernetes Indexed Job (JOB_COMPLETION_INDEX) or a Slurm job array "
       "(SLURM_ARRAY_TASK_ID), or set TASK_INDEX and TASK_COUNT\n"},
      {{{"JOB_COMPLETION_INDEX", "0"}}, {}, "error: TASK_COUNT is not set: it must be the number of tasks\n"},
      {{{"JOB_COMPLETION_INDEX", "3"}, {"TASK_COUNT", "3"}},
       {},
       "error: JOB_COMPLETION_INDEX must be a task index from 0 to 2, not '3'\n"},
      {{{"TASK_INDEX", "0"}, {"TASK_COUNT", "0"}},
       {},
       "error: TASK_COUNT must be a number of tasks from 1 to 1000000, not '0'\n"},
      {{{"TASK_INDEX", "-1"}, {"TASK_COUNT", "2"}},
       {},
       "error: TASK_INDEX must be a task index from 0 to 1, not '-1'\n"},
      {{{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_COUNT", "3"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "4"}},
       {},
       "error: the job array's ids are not consecutive (ids 0 to 4, 3 tasks): use --array=FIRST-LAST\n"},
      {{{"TASK_INDEX", "0"}, {"TASK_COUNT", "1"}},
       {"--frames", "1"},
       "error: render_share.sh chooses the frames of each task itself: leave out --frames\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"a.json", "frames"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EnvChanges e = env(c.env);
    e["FAKE_TOTAL"] = "10";
    const RunResult r = run_script(kScripts + "/render_share.sh", args, e);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(log() + ".runs"));  // nothing rendered
  }
}

TEST_F(DistributedScripts, AnAnimationThatDoesNotReadFailsWithQuillmotesOwnMessage) {
  const std::string missing = dir_ / "missing.json";
  for (const char* script : {"/render_share.sh", "/join_video.sh"}) {
    SCOPED_TRACE(script);
    const RunResult r = run_script(kScripts + script, {missing, dir_ / "frames", dir_ / "o.mp4"},
                                   env({{"TASK_INDEX", "0"}, {"TASK_COUNT", "1"}}, true));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: failed to read " + missing + ": ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "frames"));
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  }
}

// Renders the 17 frames into `frames` with one whole render-png.
void render_frames(const std::string& json, const std::string& frames) {
  const RunResult r = qm_test::run_quillmote({"render-png", json, frames}, {{"QUILLMOTE_LOG", "warn"}});
  ASSERT_EQ(r.status, 0) << r.err;
}

// The join's ffmpeg arguments are render-video's for every codec, with its
// frame directory's "%" kept literal; the output a hidden file beside OUTPUT.
TEST_F(DistributedScripts, TheJoinRunsFfmpegWithRenderVideosArguments) {
  const std::string json = write_file(dir_, "a.json", animation_json());
  const std::string frames = dir_ / "frames%d";
  render_frames(json, frames);
  const std::vector<std::vector<std::string>> options = {{},
                                                         {"--codec", "vp9"},
                                                         {"--codec", "h265", "--fps", "30", "--crf", "018"},
                                                         {"--codec=H265", "--fps=0"}};
  for (const auto& o : options) {
    SCOPED_TRACE(o.empty() ? "defaults" : o[0]);
    std::vector<std::string> argv = {"render-video", json, dir_ / "rv.mp4"};
    for (const std::string& option : o) {
      const std::size_t eq = option.find('=');
      argv.push_back(option.substr(0, eq));
      if (eq != std::string::npos) argv.push_back(option.substr(eq + 1));
    }
    const RunResult rv = qm_test::run_quillmote(argv, env({}, true));
    ASSERT_EQ(rv.status, 0) << rv.err;
    std::vector<std::string> want = lines(read_file(log() + ".args"));

    std::vector<std::string> args = {json, frames, dir_ / "out/v.mp4"};
    args.insert(args.end(), o.begin(), o.end());
    const RunResult join = run_script(kScripts + "/join_video.sh", args, env({}, true));
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(join.out, "video written to " + dir_ / "out/v.mp4" + "\n");
    std::vector<std::string> got = lines(read_file(log() + ".args"));
    ASSERT_EQ(got.size(), 12u);
    ASSERT_EQ(want.size(), 12u);
    EXPECT_EQ(got[4], dir_ / "frames%%d/frame%d.png");
    const fs::path hidden = got[11];
    EXPECT_EQ(hidden.parent_path().parent_path(), dir_ / "out");
    EXPECT_EQ(hidden.parent_path().filename().native().rfind(".qm-join-", 0), 0u) << hidden;
    EXPECT_EQ(hidden.extension(), ".mp4");
    // Apart from the frame directory and the hidden name, the same words.
    got[4] = want[4] = got[11] = want[11] = "";
    EXPECT_EQ(got, want);
    EXPECT_EQ(read_file(dir_ / "out/v.mp4"), "video\n");
    EXPECT_EQ(files_in(dir_ / "out"), (std::set<std::string>{"v.mp4"}));
  }
}

// A frame missing, or one more beyond the last that ffmpeg would read too:
// the join refuses before ffmpeg encodes, and an earlier video stays.
TEST_F(DistributedScripts, TheJoinRefusesAnIncompleteOrOverfullFrameDirectory) {
  const std::string json = write_file(dir_, "a.json", animation_json());
  const std::string frames = dir_ / "frames";
  render_frames(json, frames);
  const std::string out = write_file(dir_, "v.mp4", "earlier video");
  fs::copy_file(frames + "/frame7.png", dir_ / "frame7.png");

  fs::remove(frames + "/frame7.png");
  fs::remove(frames + "/frame12.png");
  RunResult r = run_script(kScripts + "/join_video.sh", {json, frames, out}, env({}, true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: 2 of the 17 frames are missing from " + frames +
                       ", the first frame7.png: render their shares again\n");

  fs::copy_file(dir_ / "frame7.png", frames + "/frame7.png");
  fs::copy_file(frames + "/frame7.png", frames + "/frame12.png");
  fs::copy_file(frames + "/frame7.png", frames + "/frame17.png");
  r = run_script(kScripts + "/join_video.sh", {json, frames, out}, env({}, true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + frames +
                       " holds frame17.png, beyond the animation's 17 frames, which ffmpeg would join too: "
                       "remove frame17.png and the files after it, or render into an empty directory\n");

  EXPECT_FALSE(fs::exists(log() + ".args"));  // ffmpeg never encoded
  EXPECT_EQ(read_file(out), "earlier video");
  EXPECT_EQ(files_in(dir_.path()),
            (std::set<std::string>{"a.json", "bin", "frame7.png", "frames", "tmp", "v.mp4"}));
}

// Frames of another size than frame0.png's, which ffmpeg would scale to
// it: the join names the first one and refuses before ffmpeg encodes.
TEST_F(DistributedScripts, TheJoinRefusesFramesThatDifferInSize) {
  const std::string out = write_file(dir_, "v.mp4", "earlier video");
  auto refusal = [](const std::string& frames, const std::string& frame, const std::string& size) {
    return "error: the frames of " + frames + " differ in size: " + frame + " is " + size +
           ", frame0.png 64x36; render every share with the same --target-resolution\n";
  };

  // Share 1 of 3 (frames 5 to 10) rendered with another --target-resolution.
  const std::string json = write_file(dir_, "a.json", animation_json());
  const std::string frames = dir_ / "frames";
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> args = {json, frames};
    if (i == 1) args.insert(args.end(), {"--target-resolution", "128x72"});
    const RunResult share = run_script(kScripts + "/render_share.sh", args,
                                       env({{"TASK_INDEX", std::to_string(i)}, {"TASK_COUNT", "3"}}, true));
    ASSERT_EQ(share.status, 0) << share.err;
  }
  RunResult r = run_script(kScripts + "/join_video.sh", {json, frames, out}, env({}, true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal(frames, "frame5.png", "128x72"));
  EXPECT_EQ(r.out, "");

  // An animation whose second scene (frames 11 to 16) is larger, rendered
  // whole: refused too, and joined once rendered to one size.
  std::string two_sizes = animation_json();
  const std::string first_size = R"("width": 64, "height": 36)";
  two_sizes.replace(two_sizes.rfind(first_size), first_size.size(), R"("width": 130, "height": 72)");
  const std::string json2 = write_file(dir_, "b.json", two_sizes);
  const std::string frames2 = dir_ / "frames2";
  render_frames(json2, frames2);
  r = run_script(kScripts + "/join_video.sh", {json2, frames2, out}, env({}, true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal(frames2, "frame11.png", "130x72"));
  EXPECT_FALSE(fs::exists(log() + ".args"));  // ffmpeg never encoded
  EXPECT_EQ(read_file(out), "earlier video");

  const RunResult fitted = qm_test::run_quillmote(
      {"render-png", json2, frames2, "--target-resolution", "64x36"}, {{"QUILLMOTE_LOG", "warn"}});
  ASSERT_EQ(fitted.status, 0) << fitted.err;
  r = run_script(kScripts + "/join_video.sh", {json2, frames2, out}, env({}, true));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out), "video\n");
}

// A frame whose first bytes are not a PNG file's header: no size to compare.
TEST_F(DistributedScripts, TheJoinRefusesAFrameThatIsNoPng) {
  const std::string json = write_file(dir_, "a.json", animation_json());
  const std::string frames = dir_ / "frames";
  render_frames(json, frames);
  const std::string png = read_file(frames + "/frame3.png");
  std::string other_chunk = png;
  other_chunk.replace(12, 4, "gAMA");
  const std::string cases[] = {"", png.substr(0, 23), "GIF89a" + png.substr(6), other_chunk,
                               std::string(4096, 'x')};
  const std::string out = write_file(dir_, "v.mp4", "earlier video");
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    std::ofstream(frames + "/frame3.png", std::ios::binary | std::ios::trunc) << bytes;
    const RunResult r = run_script(kScripts + "/join_video.sh", {json, frames, out}, env({}, true));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + frames + "/frame3.png is not a PNG image: render its share again\n");
  }
  EXPECT_FALSE(fs::exists(log() + ".args"));
  EXPECT_EQ(read_file(out), "earlier video");
}

TEST_F(DistributedScripts, SubmitChainsTheJoinAfterEveryTaskOfTheArray) {
  // Records each call in $FAKE_LOG.sbatch.N (the arguments, then the
  // scripts' directory it was given) and answers as --parsable does.
  std::ofstream(dir_ / "bin/sbatch") << R"(#!/bin/sh
n=$(ls "$FAKE_LOG".sbatch.* 2>/dev/null | wc -l)
{ for a in "$@"; do printf '%s\n' "$a"; done; echo "QUILLMOTE_DISTRIBUTED=$QUILLMOTE_DISTRIBUTED"; } > "$FAKE_LOG.sbatch.$n"
[ "$n" = 0 ] && echo "4242;cluster" || echo 4243
)";
  fs::permissions(dir_ / "bin/sbatch", fs::perms::owner_all);
  const RunResult r =
      run_script(kScripts + "/slurm/submit.sh",
                 {"3", "a.json", "frames", "v.mp4", "--font-dir", "fonts", "--join", "--fps", "30"}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "render: job array 4242 of 3 tasks; join: job 4243, once they have all succeeded\n");
  const std::string slurm = kScripts + "/slurm";
  const std::string& dist = kScripts;
  EXPECT_EQ(lines(read_file(log() + ".sbatch.0")),
            (std::vector<std::string>{"--parsable", "--array=0-2", slurm + "/render_array.sbatch", "a.json",
                                      "frames", "--font-dir", "fonts", "QUILLMOTE_DISTRIBUTED=" + dist}));
  EXPECT_EQ(
      lines(read_file(log() + ".sbatch.1")),
      (std::vector<std::string>{"--parsable", "--dependency=afterok:4242", slurm + "/join.sbatch", "a.json",
                                "frames", "v.mp4", "--fps", "30", "QUILLMOTE_DISTRIBUTED=" + dist}));
}

// A stand-in for kubectl: records each call's arguments, a line, in
// $FAKE_LOG.kubectl and answers with the Job state named on the call's line
// of $FAKE_LOG.states (the last line once they run out): STATE.out under
// $FAKE_JOBS, or, with REAL_KUBECTL set, what that kubectl prints for the
// same -o of the Job object STATE.yaml. "missing" answers as for a Job
// that does not exist.
constexpr const char* kFakeKubectl = R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_LOG.kubectl"
state=$(sed -n "$(wc -l < "$FAKE_LOG.kubectl")p" "$FAKE_LOG.states")
[ -n "$state" ] || state=$(tail -n 1 "$FAKE_LOG.states")
if [ "$state" = missing ]; then
  echo 'Error from server (NotFound): jobs.batch "quillmote-render" not found' >&2
  exit 1
fi
[ -z "$REAL_KUBECTL" ] || exec "$REAL_KUBECTL" annotate --local -f "$FAKE_JOBS/$state.yaml" checked=yes -o "$4"
cat "$FAKE_JOBS/$state.out"
)";

// A Job as the API server gives it, with these conditions (type, status,
// reason, message), and what `kubectl get` prints of it for the wait.
struct JobState {
  const char* name;
  std::vector<std::array<const char*, 4>> conditions;
  const char* printed;
};
const JobState kJobStates[] = {
    {"running", {}, ""},
    {"resumed", {{"Suspended", "False", "JobResumed", "Job resumed"}}, ""},
    // Kubernetes 1.31 on: the Job's end is known while its pods still end.
    {"failing",
     {{"FailureTarget", "True", "BackoffLimitExceeded", "Job has reached the specified backoff limit"}},
     "FailureTarget\tBackoffLimitExceeded\tJob has reached the specified backoff limit\n"},
    {"failed",
     {{"FailureTarget", "True", "BackoffLimitExceeded", "Job has reached the specified backoff limit"},
      {"Failed", "True", "BackoffLimitExceeded", "Job has reached the specified backoff limit"}},
     "FailureTarget\tBackoffLimitExceeded\tJob has reached the specified backoff limit\n"
     "Failed\tBackoffLimitExceeded\tJob has reached the specified backoff limit\n"},
    {"complete",
     {{"SuccessCriteriaMet", "True", "CompletionsReached", "Reached expected number of succeeded pods"},
      {"Complete", "True", "CompletionsReached", "Reached expected number of succeeded pods"}},
     "SuccessCriteriaMet\tCompletionsReached\tReached expected number of succeeded pods\n"
     "Complete\tCompletionsReached\tReached expected number of succeeded pods\n"},
};

// The wait ends on either condition that ends a Job, says which, and gives
// up after its timeout. Each case runs with the printed states, and again
// through a real kubectl on the Job objects where one is installed (no
// cluster is needed for that: the script's query is read from the object).
TEST_F(DistributedScripts, TheJobWaitEndsWhenTheJobCompletesOrFails) {
  fs::create_directories(dir_ / "jobs");
  for (const JobState& state : kJobStates) {
    std::string yaml = std::string("apiVersion: batch/v1\nkind: Job\nmetadata:\n  name: quillmote-render\n") +
                       "status:\n  active: 1\n  conditions:" + (state.conditions.empty() ? " []\n" : "\n");
    for (const auto& [type, status, reason, message] : state.conditions)
      yaml += std::string("  - {type: ") + type + ", status: \"" + status + "\", reason: " + reason +
              ", message: " + message + "}\n";
    write_file(dir_, std::string("jobs/") + state.name + ".yaml", yaml);
    write_file(dir_, std::string("jobs/") + state.name + ".out", state.printed);
  }
  std::ofstream(dir_ / "bin/kubectl") << kFakeKubectl;
  fs::permissions(dir_ / "bin/kubectl", fs::perms::owner_all);

  struct Case {
    std::vector<std::string> states;
    std::vector<std::string> options;
    int status;
    std::string out, err;
    std::size_t calls;
  };
  const std::string failed =
      "error: job/quillmote-render failed: BackoffLimitExceeded: Job has reached the specified backoff "
      "limit\n";
  const Case cases[] = {
      {{"running", "resumed", "complete"}, {}, 0, "job/quillmote-render complete\n", "", 3},
      {{"complete"}, {}, 0, "job/quillmote-render complete\n", "", 1},
      {{"running", "failing", "failed"}, {}, 1, "", failed, 3},
      {{"running"},
       {"--timeout", "0"},
       1,
       "",
       "error: job/quillmote-render has neither completed nor failed within 0 s\n",
       1},
      {{"running", "missing"},
       {},
       1,
       "",
       "Error from server (NotFound): jobs.batch \"quillmote-render\" not found\n",
       2},
  };
  std::vector<std::string> kubectls = {""};
  for (const char* real : {"/usr/bin/kubectl", "/usr/local/bin/kubectl"}) {
    if (fs::exists(real)) {
      kubectls.push_back(real);
      break;
    }
  }
  for (const std::string& real : kubectls) {
    for (const Case& c : cases) {
      SCOPED_TRACE((real.empty() ? "printed states, " : real + ", ") + c.states.back());
      std::string states;
      for (const std::string& state : c.states) states += state + "\n";
      write_file(dir_, "log.states", states);
      fs::remove(log() + ".kubectl");
      // A timeout that a broken wait runs into rather than waiting a day.
      std::vector<std::string> args = {"quillmote-render", "--interval", "0", "--timeout", "30"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const RunResult r = run_script(kScripts + "/kubernetes/wait_job.sh", args,
                                     env({{"FAKE_JOBS", dir_ / "jobs"}, {"REAL_KUBECTL", real}}));
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      const std::vector<std::string> calls = lines(read_file(log() + ".kubectl"));
      EXPECT_EQ(calls.size(), c.calls);
      for (const std::string& call : calls)
        EXPECT_EQ(call.rfind("get job/quillmote-render -o jsonpath={", 0), 0u);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));  // the scratch directory is gone

  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "usage: wait_job.sh JOB [--timeout SECONDS] [--interval SECONDS]\n"},
           {{"quillmote-render", "--interval", "1s"},
            "error: invalid value '1s' for '--interval': not a decimal integer\n"},
           {{"quillmote-render", "--wait"},
            "usage: wait_job.sh JOB [--timeout SECONDS] [--interval SECONDS]\n"}}) {
    const RunResult r = run_script(kScripts + "/kubernetes/wait_job.sh", args, env());
    EXPECT_EQ(r.status, err.starts_with("usage") ? 2 : 1);
    EXPECT_EQ(r.err, err);
  }
}

// The engine may signal the task's shell alone (a container's first
// process): the render under way ends with it.
TEST_F(DistributedScripts, ASignalToTheTaskEndsItsRender) {
  const qm_test::PipedChild share = qm_test::spawn_piped(
      "/bin/sh", {kScripts + "/render_share.sh", "a.json", "frames"},
      env({{"FAKE_TOTAL", "5"}, {"FAKE_HOLD", "1"}, {"TASK_INDEX", "0"}, {"TASK_COUNT", "1"}}));
  ASSERT_TRUE(qm_test::eventually([&] { return read_file(log() + ".pid").ends_with("\n"); }));
  const pid_t render = std::stoi(read_file(log() + ".pid"));
  ASSERT_EQ(::kill(share.pid, SIGTERM), 0);
  const bool render_ended = qm_test::wait_until_ended(render);
  if (!render_ended) ::kill(render, SIGKILL);  // else the task would wait for it
  EXPECT_TRUE(render_ended) << "the render outlived its task's signal";
  int wstatus = 0;
  ASSERT_EQ(::waitpid(share.pid, &wstatus, 0), share.pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 143) << wstatus;
  ::close(share.out_fd);
  ::close(share.err_fd);
}

}  // namespace
