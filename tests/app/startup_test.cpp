// What a run loads before its work, seen from outside: commands that draw
// nothing never read the font configuration, one that draws text and SVG
// drawings reads it once, and libraries load only for the runs that use
// them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/image_fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace {

using qm_test::run_quillmote;
using qm_test::TempDir;
using qm_test::write_file;

constexpr const char* kTextStyle =
    R"("fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1,
    "font": "DejaVu Sans Mono", "font_size": 12, "font_weight": 400, "italic": false)";

// A text node `id` highlighted in `language` ("" for none), whose one span
// is node `id` + 1: both nodes.
std::string code_nodes(int id, const std::string& language) {
  const std::string highlight = language.empty() ? "" : R"("sh_language": ")" + language + R"(", )";
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "text", "x": 2, "y": 2, "z_level": 0, )" +
         highlight + kTextStyle + R"(, "children": [)" + std::to_string(id + 1) + R"(]},
    {"id": )" +
         std::to_string(id + 1) + R"(, "kind": "t_span", "text": "x = 1  # one", )" + kTextStyle + "}";
}

std::string image_node(int id, const std::string& path) {
  return R"({"id": )" + std::to_string(id) +
         R"(, "kind": "image", "x": 0, "y": 0, "width": 16, "height": 16, "z_level": 0, "alpha": 1, "path": ")" +
         path + R"(", "keep_aspect": true, "children": []})";
}

// A group node; `extra` adds or overrides keys ("start", the clip).
std::string group_node(int id, const std::string& children, const std::string& extra = "") {
  return R"({"id": )" + std::to_string(id) +
         R"(, "kind": "group", "x": 0, "y": 0, "width": 120, "height": 30, )" +
         R"("alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, )" +
         R"("clip_x": 0, "clip_y": 0, )" + (extra.empty() ? R"("clip_w": 1, "clip_h": 1)" : extra) +
         R"(, "layout": {"kind": "center"}, "children": [)" + children + "]}";
}

// A one-frame scene with the scene's `children` and the `nodes` listed.
std::string scene_of(const std::string& children, const std::string& nodes) {
  return R"({"scene": {"frames": 1, "fill_color": "white", "width": 120, "height": 30, "children": [)" +
         children + R"(]}, "nodes": [)" + nodes + "]}";
}

// A small SVG drawing written to `dir`.
std::string write_svg(const TempDir& dir) {
  return write_file(dir, "dot.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">
  <circle cx="4" cy="4" r="3" fill="red"/></svg>
)");
}

// A small PNG picture, a small OpenRaster picture and a package of one
// empty scene, written to `dir`.
std::string write_png(const test_support::TempDir& dir) {
  return dir.write("dot.png", test_support::solid_png(4, 4, {0, 0, 255, 255}));
}
std::string write_ora(const test_support::TempDir& dir) {
  return dir.write("dot.ora", test_support::ora_file(4, 4, {{"dot", 0, 4, 4, {255, 0, 0, 255}}}));
}
std::string write_package(const test_support::TempDir& dir) {
  const std::string scene =
      R"({"scene":{"frames":3,"fill_color":"black","width":8,"height":8,"children":[],"cues":[1]},"nodes":[]})";
  return dir.write(
      "good.qmpkg",
      test_support::make_zip(
          {{"scenes/s0.json", test_support::bytes_of(scene)},
           {"qmpackage.json",
            test_support::bytes_of(R"({"scenes":["scenes/s0.json"],"fps":24,"image_map":{}})")}}));
}

// Help, usage errors and `init` do not touch fontconfig: with a font
// configuration that cannot be read they show nothing of it.
TEST(Startup, CommandsThatDrawNothingLeaveTheFontsAlone) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0},     {{"render-png", "--help"}, 0},  {{"no-such-command"}, 2},
      {{"render-png"}, 2}, {{"init", dir / "project"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto r = run_quillmote(c.args, {{"FONTCONFIG_FILE", dir / "no-such-fonts.conf"}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("Fontconfig"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Fontconfig"), std::string::npos) << r.out;
  }
}

// A frame with text and an SVG drawing with text: fontconfig's
// configuration is parsed once, whether or not font directories are loaded
// as well (fontconfig tells each parse when asked to, FC_DEBUG=1024).
TEST(Startup, TheFontConfigurationIsParsedOnce) {
  TempDir dir;
  const std::string conf = write_file(dir, "fonts.conf", R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include></fontconfig>
)");
  const std::string svg =
      write_file(dir, "label.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">
  <text x="2" y="15" font-family="sans-serif" font-size="12">Hi</text>
</svg>
)");
  const std::string json = write_file(dir, "a.json", R"({"scene": {"frames": 1, "fill_color": "white",
    "width": 80, "height": 40, "children": [1, 3]},
  "nodes": [{"id": 1, "kind": "text", "x": 2, "y": 2, "z_level": 0, "fill_color": "black",
             "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "sans-serif", "font_size": 12,
             "font_weight": 400, "italic": false, "children": [2]},
            {"id": 2, "kind": "t_span", "text": "Hello", "fill_color": "black", "stroke_color": "",
             "stroke_width": 0, "alpha": 1, "font": "sans-serif", "font_size": 12, "font_weight": 400,
             "italic": false},
            {"id": 3, "kind": "image", "x": 40, "y": 20, "width": 40, "height": 20, "z_level": 1,
             "alpha": 1, "path": ")" + svg + R"(", "keep_aspect": true, "children": []}]})");
  const std::string parsed = "Loading config file from " + conf + " done";
  const std::vector<std::vector<std::string>> extra = {{},
                                                       {"--font-dir", "/usr/share/fonts/truetype/dejavu"}};
  for (const auto& options : extra) {
    SCOPED_TRACE(options.empty() ? "without font directories" : "with a font directory");
    std::vector<std::string> args = {"render-png", json, dir / "out"};
    args.insert(args.end(), options.begin(), options.end());
    const auto r =
        run_quillmote(args, {{"QUILLMOTE_LOG", "warn"}, {"FONTCONFIG_FILE", conf}, {"FC_DEBUG", "1024"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t parses = 0;
    for (auto at = r.out.find(parsed); at != std::string::npos; at = r.out.find(parsed, at + 1)) ++parses;
    EXPECT_EQ(parses, 1u) << r.out;
    EXPECT_NE(r.out.find("rendered 1 frame(s) to " + dir / "out"), std::string::npos) << r.out;
  }
}

// The libraries the dynamic loader opens for a command (as LD_DEBUG=files
// reports them): the window library only for `play`, oneTBB's allocator
// only for the commands that use its pool (`open`, `play`), the syntax
// highlighter's (and with it Qt) only once a frame highlights code, the SVG
// renderer's (librsvg, Pango) only once a frame shows an SVG drawing, the
// zip library's (libzip, and with it libcrypto) only once a run reads a zip
// archive, as an OpenRaster picture is.
TEST(Startup, LibrariesLoadWhenARunNeedsThem) {
  test_support::TempDir dir;
  const std::string svg = write_svg(dir);
  const std::string png = write_file(dir, "png.json", scene_of("1", image_node(1, write_png(dir))));
  const std::string ora = write_file(dir, "ora.json", scene_of("1", image_node(1, write_ora(dir))));
  const std::string prose = write_file(dir, "prose.json", scene_of("1", code_nodes(1, "")));
  const std::string code = write_file(dir, "code.json", scene_of("1", code_nodes(1, "py")));
  const std::string drawing = write_file(dir, "drawing.json", scene_of("1", image_node(1, svg)));
  // Code and a drawing that the frame does not draw: listed by no node, or
  // in a group that is not shown yet.
  const std::string unlisted =
      write_file(dir, "unlisted.json", scene_of("", code_nodes(1, "py") + ", " + image_node(3, svg)));
  const std::string hidden =
      write_file(dir, "hidden.json",
                 scene_of("4", code_nodes(1, "py") + ", " + image_node(3, svg) + ", " +
                                   group_node(4, "1, 3", R"("start": 1, "clip_w": 1, "clip_h": 1)")));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool highlights;
    bool draws_svg;
    bool reads_zip;
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, false, false, false},
      {"prose", {"render-png", prose, dir / "prose"}, false, false, false},
      {"code", {"render-png", code, dir / "code"}, true, false, false},
      {"drawing", {"render-png", drawing, dir / "drawing"}, false, true, false},
      {"unlisted", {"render-png", unlisted, dir / "unlisted"}, false, false, false},
      {"hidden", {"render-png", hidden, dir / "hidden"}, false, false, false},
      {"png", {"render-png", png, dir / "png"}, false, false, false},
      {"ora", {"render-png", ora, dir / "ora"}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir / ("ld-" + c.name);
    const auto r =
        run_quillmote(c.args, {{"QUILLMOTE_LOG", "warn"}, {"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", log}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().native().rfind("ld-" + c.name + ".", 0) == 0)
        loaded += qm_test::read_file(entry);
    }
    ASSERT_NE(loaded.find("libc.so.6"), std::string::npos) << "the loader's report is there";
    EXPECT_EQ(loaded.find("libSDL2"), std::string::npos);
    EXPECT_EQ(loaded.find("libtbbmalloc"), std::string::npos)
        << "the data-parallel pool is open's and play's";
    EXPECT_EQ(loaded.find("libQt5Core") != std::string::npos, c.highlights);
    EXPECT_EQ(loaded.find("libKF5SyntaxHighlighting") != std::string::npos, c.highlights);
    EXPECT_EQ(loaded.find("librsvg-2") != std::string::npos, c.draws_svg);
    EXPECT_EQ(loaded.find("libpangocairo") != std::string::npos, c.draws_svg);
    EXPECT_EQ(loaded.find("libzip.so") != std::string::npos, c.reads_zip);
    EXPECT_EQ(loaded.find("libcrypto.so") != std::string::npos, c.reads_zip);
  }
}

// A run whose frames never highlight code or draw an SVG drawing succeeds
// as before when the module for it cannot be loaded, whatever its nodes
// hold: preparing the first frame ahead of it never ends the run. A frame
// that really highlights or draws one ends the run with status 127 and the
// one line that says why. The executable runs from a directory of its own,
// beside broken modules, which it takes before the ones the build made.
TEST(Startup, OnlyTheFramesThatUseAModuleNeedIt) {
  TempDir dir;
  const std::string exe = qm_test::install_copy(dir / "bin", {"quillmote-syntax.so", "quillmote-svg.so"});
  write_file(dir, "bin/quillmote-syntax.so", "not a shared library");
  write_file(dir, "bin/quillmote-svg.so", "not a shared library");
  const std::string svg = write_svg(dir);
  const std::string drawing = image_node(3, svg);
  struct Case {
    std::string name;
    std::string children;
    std::string nodes;
    int status;
    std::string err;  // its first line begins so; "" for none at all
    // render-pdf's, when the page does not fail as the frame does: a page's
    // evaluation reads a picture without its module as none, and only its
    // drawing fails.
    std::optional<int> pdf_status = std::nullopt;
    // Whether `play` (with no display) runs it too: a player that fails once
    // frame 0 could not have a module ends as the frame would have.
    bool play = false;
  };
  const std::vector<Case> cases = {
      {"listed by no node", "", code_nodes(1, "py") + ", " + drawing, 0, ""},
      {"in a group not shown yet", "4",
       code_nodes(1, "py") + ", " + drawing + ", " +
           group_node(4, "1, 3", R"("start": 1, "clip_w": 1, "clip_h": 1)"),
       0, ""},
      // Evaluated, but the clip hides the whole group: nothing is drawn.
      {"code clipped away", "4",
       code_nodes(1, "py") + ", " + group_node(4, "1", R"("clip_w": 0, "clip_h": 1)"), 0, ""},
      // The frame fails before it reaches the drawing, with its own error.
      {"a frame that fails first", "9, 3", drawing + R"(, {"id": 9, "kind": "close"})", 1,
       "error: path command / text-internal nodes cannot appear as scene tree nodes"},
      {"code", "1", code_nodes(1, "py"), 127,
       "error: cannot load the syntax highlighting module: " + dir / "bin/quillmote-syntax.so"},
      {"a drawing", "3", drawing, 127, "error: cannot load the SVG module: " + dir / "bin/quillmote-svg.so"},
      // Evaluated (its layers are read), never drawn: the frame fails, the
      // page does not.
      {"a drawing clipped away", "4", drawing + ", " + group_node(4, "3", R"("clip_w": 0, "clip_h": 1)"), 127,
       "error: cannot load the SVG module: " + dir / "bin/quillmote-svg.so", 0, true},
      // Both modules missing: the drawing is sized before the code is drawn.
      {"code and a drawing", "1, 3", code_nodes(1, "py") + ", " + drawing, 127,
       "error: cannot load the SVG module: " + dir / "bin/quillmote-svg.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = write_file(dir, "a.json", scene_of(c.children, c.nodes));
    const auto r = qm_test::run_program(exe, {"render-png", json, dir / "out"}, {{"QUILLMOTE_LOG", "warn"}});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out, "rendered 1 frame(s) to " + dir / "out" + "\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(r.err.find("module"), c.status == 127 ? c.err.find("module") : std::string::npos) << r.err;
    }
    if (c.status == 127) {
      // Frames drawn in worker processes end the run the same way.
      const auto workers =
          qm_test::run_program(exe, {"render-png", json, dir / "out", "--frames", "0,0", "--threads", "2"},
                               {{"QUILLMOTE_LOG", "warn"}, {"QUILLMOTE_RENDER_PROCESSES", "always"}});
      EXPECT_EQ(workers.status, 127) << workers.err;
      EXPECT_EQ(workers.err.rfind(c.err, 0), 0u) << workers.err;
      EXPECT_EQ(workers.err.find('\n'), workers.err.size() - 1) << "one line: " << workers.err;
      // A document's page fails as a frame does.
      const auto pdf =
          qm_test::run_program(exe, {"render-pdf", json, dir / "out.pdf"}, {{"QUILLMOTE_LOG", "warn"}});
      EXPECT_EQ(pdf.status, c.pdf_status.value_or(127)) << pdf.err;
      if (c.pdf_status == 0) {
        EXPECT_EQ(pdf.out, "rendered 1 frame(s) to PDF at " + dir / "out.pdf" + "\n");
        EXPECT_EQ(pdf.err, "");
      } else {
        EXPECT_EQ(pdf.out, "");
        EXPECT_EQ(pdf.err.rfind(c.err, 0), 0u) << pdf.err;
        EXPECT_EQ(pdf.err.find('\n'), pdf.err.size() - 1) << "one line: " << pdf.err;
      }
    }
    if (c.play) {
      const std::string scene = scene_of(c.children, c.nodes);
      const auto zip = test_support::make_zip(
          {{"scenes/s0.json", test_support::bytes_of(scene)},
           {"qmpackage.json",
            test_support::bytes_of(R"({"scenes":["scenes/s0.json"],"fps":24,"image_map":{}})")}});
      const std::string package = write_file(dir, "a.qmpkg", std::string(zip.begin(), zip.end()));
      const auto played = qm_test::run_program(exe, {"play", package},
                                               {{"QUILLMOTE_LOG", "warn"},
                                                {"DISPLAY", std::nullopt},
                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                {"SDL_VIDEODRIVER", "none-such"}});
      EXPECT_EQ(played.status, 127) << played.err;
      EXPECT_EQ(played.err.rfind(c.err, 0), 0u) << played.err;
      EXPECT_EQ(played.err.find('\n'), played.err.size() - 1) << "one line: " << played.err;
    }
  }
}

// A copy of the executable uses only the modules beside it (the build's
// own are for the programs that run from the build tree): one that is
// missing there is missing, whatever the build tree holds, and one that is
// there but unusable is said to be so, by its path.
TEST(Startup, AModuleBesideACopyIsTheOneItUsesAndWhatIsWrongWithItIsSaid) {
  TempDir dir;
  const std::string svg = write_svg(dir);
  const std::string json = write_file(dir, "a.json", scene_of("3", image_node(3, svg)));
  struct Case {
    std::string name;
    std::string module;                                  // left out of the copy
    std::function<void(const std::string& path)> place;  // what stands in its place (nothing: none)
    std::string err;
  };
  const std::string bin = dir / "bin";
  const std::vector<Case> cases = {
      {"commands module missing", "quillmote-commands.so", nullptr,
       "error: cannot load the commands module: quillmote-commands.so is missing beside the executable\n"},
      {"SVG module missing", "quillmote-svg.so", nullptr,
       "error: cannot load the SVG module: quillmote-svg.so is missing beside the executable\n"},
      {"a link to nothing", "quillmote-svg.so",
       [&](const std::string& path) { std::filesystem::create_symlink(dir / "gone.so", path); },
       "error: cannot load the SVG module: " + bin + "/quillmote-svg.so is a link to " + dir / "gone.so" +
           ", which does not exist\n"},
      {"a directory", "quillmote-svg.so",
       [](const std::string& path) { std::filesystem::create_directory(path); },
       "error: cannot load the SVG module: " + bin + "/quillmote-svg.so is a directory, not a file\n"},
      {"an empty file", "quillmote-svg.so", [](const std::string& path) { std::ofstream{path}; },
       "error: cannot load the SVG module: " + bin + "/quillmote-svg.so is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bin);
    const std::string exe = qm_test::install_copy(bin, {c.module});
    if (c.place) c.place(bin + "/" + c.module);
    const auto r = qm_test::run_program(exe, {"render-png", json, dir / "out"}, {{"QUILLMOTE_LOG", "warn"}});
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, c.err);
  }
  // Beside a copy with all its files, the same command draws.
  std::filesystem::remove_all(bin);
  const auto r = qm_test::run_program(qm_test::install_copy(bin), {"render-png", json, dir / "out"},
                                      {{"QUILLMOTE_LOG", "warn"}});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Help, versions and usage errors are answered without the commands'
// module: beside a broken one they answer as ever, and load none of the
// libraries the commands use; a command fails with the one line that names
// the module, status 127. An invalid worker count is reported once the
// module is open (a broken one is reported first), before the command line
// is read.
TEST(Startup, OnlyACommandOpensTheCommandsModule) {
  TempDir dir;
  const std::string exe = qm_test::install_copy(dir / "bin", {"quillmote-commands.so"});
  const std::string json = write_file(dir, "a.json", scene_of("", ""));
  const std::string broken = "error: cannot load the commands module: " + dir / "bin/quillmote-commands.so";
  struct Case {
    std::vector<std::string> args;
    qm_test::EnvChanges env;
    int status;
    std::string out;  // how standard output begins
    std::string err;  // how standard error begins
  };
  const std::vector<Case> cases = {
      {{"--help"}, {}, 0, "server\n\nUsage: quillmote <COMMAND>", ""},
      {{"render-png", "--help"}, {}, 0, "Render all frames", ""},
      {{"no-such-command"}, {}, 2, "", "error: unrecognized subcommand 'no-such-command'"},
      {{"render-png"}, {}, 2, "", "error: the following required arguments were not provided"},
      {{"render-png", json, dir / "out"}, {}, 127, "", broken},
      {{"--help"}, {{"QUILLMOTE_WORKER_THREADS", "0"}}, 127, "", broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::optional<qm_test::RunResult> answer;  // beside the module the build made
    if (c.status != 127) {
      qm_test::EnvChanges traced = c.env;
      traced["LD_DEBUG"] = "files";
      traced["LD_DEBUG_OUTPUT"] = dir / "ld";
      const auto healthy = qm_test::run_program(QM_EXECUTABLE, c.args, traced);
      std::string loaded;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().native().rfind("ld.", 0) == 0) {
          loaded += qm_test::read_file(entry);
          std::filesystem::remove(entry);
        }
      }
      ASSERT_NE(loaded.find("libc.so.6"), std::string::npos) << "the loader's report is there";
      for (const char* library : {"quillmote-commands.so", "libcairo", "libharfbuzz", "libtbb", "libicuuc"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library;
      answer = healthy;
    }
    write_file(dir, "bin/quillmote-commands.so", "not a shared library");
    const auto r = qm_test::run_program(exe, c.args, c.env);
    if (answer) {
      EXPECT_EQ(r.out, answer->out) << "the same answer as beside the module";
      EXPECT_EQ(r.err, answer->err);
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.status == 127) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
  }
}

// With a broken SDL first on the library path, every command but `play`
// runs as before (none loads it), and `play` fails as it does without a
// display: one "error: failed to create window: " line that names the
// library, status 1.
TEST(Startup, OnlyPlayOpensTheWindowLibrary) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "libs");
  write_file(dir, "libs/libSDL2-2.0.so.0", "not a shared library");
  const qm_test::EnvChanges broken_sdl{{"LD_LIBRARY_PATH", dir / "libs"}, {"QUILLMOTE_LOG", "warn"}};

  const std::string json = write_file(dir, "a.json", R"({"scene": {"frames": 2, "fill_color": "white",
    "width": 8, "height": 8, "children": []}, "nodes": []})");
  const auto help = run_quillmote({"--help"}, broken_sdl);
  EXPECT_EQ(help.status, 0) << help.err;
  const auto rendered = run_quillmote({"render-png", json, dir / "out"}, broken_sdl);
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(rendered.out, "rendered 2 frame(s) to " + dir / "out" + "\n");

  const std::string path = write_package(dir);
  const auto played = run_quillmote({"play", path}, broken_sdl);
  EXPECT_EQ(played.status, 1);
  EXPECT_EQ(played.out, "");
  EXPECT_EQ(played.err.rfind(
                "error: failed to create window: cannot load the window library libSDL2-2.0.so.0: ", 0),
            0u)
      << played.err;
  EXPECT_EQ(played.err.find('\n'), played.err.size() - 1) << "one line: " << played.err;
}

// With a broken libzip first on the library path, runs that read no zip
// archive go as before, an OpenRaster picture is no picture (its frame is
// that of a picture that is missing), and `play` fails as it does for a
// package it cannot read: one "error: " line that names the library,
// status 1.
TEST(Startup, OnlyZipReadsOpenTheZipLibrary) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "libs");
  write_file(dir, "libs/libzip.so.4", "not a shared library");
  const qm_test::EnvChanges broken_zip{{"LD_LIBRARY_PATH", dir / "libs"}, {"QUILLMOTE_LOG", "warn"}};
  const qm_test::EnvChanges quiet{{"QUILLMOTE_LOG", "warn"}};

  const auto help = run_quillmote({"--help"}, broken_zip);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, run_quillmote({"--help"}, quiet).out);

  const std::string ora = write_file(dir, "ora.json", scene_of("1", image_node(1, write_ora(dir))));
  const std::string png = write_file(dir, "png.json", scene_of("1", image_node(1, write_png(dir))));
  const std::string missing =
      write_file(dir, "missing.json", scene_of("1", image_node(1, dir / "no-such-picture.ora")));
  struct Render {
    std::string name;
    std::string json;
    const qm_test::EnvChanges& env;
  };
  const std::vector<Render> renders = {
      {"ora", ora, broken_zip},   {"ora-loaded", ora, quiet},  {"png", png, broken_zip},
      {"png-loaded", png, quiet}, {"missing", missing, quiet},
  };
  std::map<std::string, std::string> frames;
  for (const Render& render : renders) {
    SCOPED_TRACE(render.name);
    const std::string out = dir / render.name;
    const auto r = run_quillmote({"render-png", render.json, out}, render.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rendered 1 frame(s) to " + out + "\n");
    EXPECT_EQ(r.err, "");
    frames[render.name] = qm_test::read_file(out + "/frame0.png");
  }
  EXPECT_EQ(frames["ora"], frames["missing"]);
  EXPECT_NE(frames["ora-loaded"], frames["missing"]) << "the picture shows once libzip loads";
  EXPECT_EQ(frames["png"], frames["png-loaded"]);

  const std::string path = write_package(dir);
  const auto played = run_quillmote({"play", path}, broken_zip);
  EXPECT_EQ(played.status, 1);
  EXPECT_EQ(played.out, "");
  EXPECT_EQ(played.err.rfind("error: cannot load the zip library libzip.so.4: ", 0), 0u) << played.err;
  EXPECT_EQ(played.err.find('\n'), played.err.size() - 1) << "one line: " << played.err;
}

}  // namespace
