// POST /export-pdf and /export-player in process: the pages each frame
// selection gives (read back with poppler), the package that the player's
// loader opens, the answers of every refusal and failure, and outputs that a
// failed re-export leaves as they were.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "package/load_package.hpp"
#include "support/export_server.hpp"
#include "support/pdf_tools.hpp"
#include "support/render_context.hpp"

namespace {

namespace fs = std::filesystem;
using qm_test::ExportServer;

class DocumentExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ExportServer::start(); }
  static void TearDownTestSuite() { ExportServer::stop(); }
  void SetUp() override {
    server().reset();
    // Scene a: 10 frames, cues 2 and 5, its bar from frame 3 to 7. Scene b:
    // a first scene of 50 frames without cues, then 20 frames with cue 10.
    write("a.py",
          "with Scene(frames=10, width=40, height=30, color=\"#0000ff\", cues=[5, 2]):\n"
          "    rect(x=0, y=0, width=10, height=10, color=\"#ff0000\")\n"
          "    bar = rect(x=20, y=20, width=5, height=5, color=\"#00ff00\")\n"
          "    bar.record[\"start\"] = 3\n"
          "    bar.record[\"end\"] = 7\n");
    write("b.py",
          "with Scene(frames=50, width=80, height=60):\n    rect()\n"
          "with Scene(frames=20, width=80, height=60, cues=[10]):\n    rect()\n");
    write("talk.qmsq", R"({"scene_files":["a.py","b.py"]})");
  }

  static ExportServer& server() { return ExportServer::get(); }

  static void write(const std::string& name, const std::string& text) {
    std::ofstream(server().project() / name) << text;
  }

  // Exports run scripts and render before they answer: a loaded machine
  // may take a while, which the client's read limit allows for.
  static qm_test::HttpResponse post(const std::string& path, const std::string& body) {
    return qm_test::http_exchange(server().port(), qm_test::json_post(path, body), false);
  }

  static qm_test::HttpResponse export_pdf(const std::string& selection,
                                          const std::string& filename = "report",
                                          const std::string& seq = "talk.qmsq") {
    return post("/export-pdf", R"({"seq_path":")" + seq + R"(","filename":")" + filename +
                                   R"(","frame_selection":)" + selection + R"(,"fps":24})");
  }

  static std::size_t page_count(const fs::path& pdf) {
    auto pages = qm_test::pdf_page_sizes(pdf.string());
    return pages ? pages->size() : 0;
  }
};

TEST_F(DocumentExport, PdfPagesFollowTheFrameSelection) {
  struct Case {
    std::string selection;
    std::size_t pages;
  };
  const std::vector<Case> cases = {
      {R"("cue_frames")", 3},           // a: 2, 5; b: 60
      {R"({"cue_frames":null})", 3},    // the object form
      {R"("cue_plus_key_frames")", 8},  // a: 0, 2, 3, 5, 7; b: 0, 50, 60
      {R"("all_frames")", 80},          // 10 + 70
  };
  for (const Case& c : cases) {
    const qm_test::HttpResponse r = export_pdf(c.selection);
    EXPECT_EQ(r.status, 200) << c.selection << ": " << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, R"({"success":true,"path":"exports/report.pdf"})");
    EXPECT_EQ(page_count(server().project() / "exports/report.pdf"), c.pages) << c.selection;
    EXPECT_TRUE(server().work_dirs().empty()) << c.selection;
  }
  // Pages in file order: a's at 40 × 30 points, then b's at 80 × 60.
  auto sizes = qm_test::pdf_page_sizes((server().project() / "exports/report.pdf").string());
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->at(9), (qm_test::PageSize{40, 30}));
  EXPECT_EQ(sizes->at(10), (qm_test::PageSize{80, 60}));
}

TEST_F(DocumentExport, PdfFirstPageIsTheFirstSelectedFrame) {
  ASSERT_EQ(export_pdf(R"("cue_frames")").status, 200);
  // Page 1 is frame 2 of a: the red square on blue, the bar not yet there.
  auto page = qm_test::pdf_page_pixels((server().project() / "exports/report.pdf").string(), 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 40u);
  EXPECT_EQ(page->height, 30u);
  EXPECT_EQ(page->pixel(5, 5), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(page->pixel(30, 5), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(page->pixel(22, 22), (std::vector<int>{0, 0, 255}));
  // Page 2 is frame 5: the bar is there.
  auto second = qm_test::pdf_page_pixels((server().project() / "exports/report.pdf").string(), 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pixel(22, 22), (std::vector<int>{0, 255, 0}));
}

TEST_F(DocumentExport, RefusalsAndFailuresAnswerOnce) {
  write("boom.py", "import sys\nsys.stderr.write('  boom\\n')\nsys.exit(2)\n");
  write("boom.qmsq", R"({"scene_files":["a.py","boom.py"]})");
  write("numbers.qmsq", R"({"scene_files":[1]})");
  write("wide.py", "with Scene(frames=2, width=0, height=30, cues=[0]):\n    rect()\n");
  write("wide.qmsq", R"({"scene_files":["wide.py"]})");
  std::ofstream(server().project() / "latin1.qmsq", std::ios::binary) << "{\"scene_files\":[\"caf\xe9.py\"]}";
  struct Case {
    std::string filename;
    std::string seq;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "talk.qmsq", 400, "Invalid filename"},
      {" \\t", "missing.qmsq", 400, "Invalid filename"},
      {"a\\\\b", "talk.qmsq", 400, "Invalid filename"},
      {"x..pdf", "talk.qmsq", 400, "Invalid filename"},
      {"r", "missing.qmsq", 400, "Failed to read sequence: No such file or directory (os error 2)"},
      {"r", "latin1.qmsq", 400, "Failed to read sequence: stream did not contain valid UTF-8"},
      {"r", "numbers.qmsq", 400, "Sequence has no scene files"},
      {"r", "boom.qmsq", 500, "Failed to process 'boom.py': python3 exited with code Some(2): boom"},
      {"r", "wide.qmsq", 500, "Failed to create PDF: invalid scene dimensions"},
  };
  for (const Case& c : cases) {
    const qm_test::HttpResponse r = export_pdf(R"("cue_frames")", c.filename, c.seq);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(r.body, R"({"success":false,"error":")" + c.error + R"("})");
    EXPECT_TRUE(server().work_dirs().empty()) << c.error;
  }
  EXPECT_FALSE(fs::exists(server().project() / "exports/r.pdf"));

  const qm_test::HttpResponse unknown = export_pdf(R"("Cue_Frames")");
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(
      unknown.body,
      "Failed to deserialize the JSON body into the target type: unknown variant `Cue_Frames`, expected one "
      "of `cue_frames`, `cue_plus_key_frames`, `all_frames` at line 1 column 74");
  const qm_test::HttpResponse missing = post("/export-player", R"({"seq_path":"talk.qmsq","filename":"p"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(
      missing.body,
      "Failed to deserialize the JSON body into the target type: missing field `fps` at line 1 column 39");
  const qm_test::HttpResponse player_fail =
      post("/export-player", R"({"seq_path":"boom.qmsq","filename":"p","fps":1})");
  EXPECT_EQ(player_fail.status, 500);
  EXPECT_EQ(
      player_fail.body,
      R"({"success":false,"error":"Failed to process 'boom.py': python3 exited with code Some(2): boom"})");
}

TEST_F(DocumentExport, ScriptsOutputIsNotHeldAndTheirLeftoversDoNotHoldTheExport) {
  // 64 MiB on each stream; of the errors only the tail is kept (cut
  // between characters), of the output nothing.
  write("loud.py",
        "import sys\n"
        "for _ in range(64):\n"
        "    sys.stdout.write('x' * (1 << 20))\n"
        "    sys.stderr.write('\\u00e9' * (1 << 19))\n"
        "sys.stderr.write('\\nthe end\\n')\n"
        "sys.exit(1)\n");
  write("loud.qmsq", R"({"scene_files":["loud.py"]})");
  const qm_test::HttpResponse loud = export_pdf(R"("cue_frames")", "loud", "loud.qmsq");
  EXPECT_EQ(loud.status, 500);
  const std::string head =
      R"({"success":false,"error":"Failed to process 'loud.py': python3 exited with code Some(1): )";
  ASSERT_EQ(loud.body.rfind(head, 0), 0u) << loud.body.substr(0, 200);
  const std::string tail = "\\nthe end\"}";
  ASSERT_GE(loud.body.size(), head.size() + tail.size());
  EXPECT_EQ(loud.body.substr(loud.body.size() - tail.size()), tail);
  const std::string kept = loud.body.substr(head.size(), loud.body.size() - head.size() - tail.size());
  EXPECT_LE(kept.size(), 64u * 1024);
  EXPECT_GE(kept.size(), 60u * 1024);
  EXPECT_EQ(kept.find_first_not_of("\xc3\xa9"), std::string::npos) << "not whole characters";
  EXPECT_EQ(kept.size() % 2, 0u);

  // A script that leaves a child holding its output still ends its step.
  write("leaves.py", "import subprocess\nsubprocess.Popen(['sleep', '120'])\n" +
                         std::string("with Scene(frames=2, width=40, height=30, cues=[0]):\n    rect()\n"));
  write("leaves.qmsq", R"({"scene_files":["leaves.py"]})");
  const qm_test::HttpResponse left = export_pdf(R"("cue_frames")", "leaves", "leaves.qmsq");
  EXPECT_EQ(left.status, 200) << left.body;
  EXPECT_TRUE(server().work_dirs().empty());
}

TEST_F(DocumentExport, PackageOpensWithTheSequenceTimelineAndCues) {
  const qm_test::HttpResponse r =
      post("/export-player", R"({"seq_path":"talk.qmsq","filename":"talk ","fps":0,"frame_selection":"x"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"success":true,"path":"exports/talk.qmpkg"})");
  EXPECT_TRUE(server().work_dirs().empty());

  auto package = package::load_package(qm_test::render_context(), server().project() / "exports/talk.qmpkg");
  ASSERT_TRUE(package.ok()) << package.error().message;
  EXPECT_EQ(package->fps, 1u);  // 0 raised to 1, as the scripts ran
  ASSERT_EQ(package->animations->size(), 2u);
  EXPECT_EQ(package->timeline->size(), 80u);
  EXPECT_EQ((*package->timeline)[10], (package::TimelineEntry{1, 0}));
  EXPECT_EQ(package->cue_frames, (package::CueFrames{2, 5, 70}));
}

TEST_F(DocumentExport, FailedReExportKeepsThePreviousPdfAndPackage) {
  ASSERT_EQ(export_pdf(R"("all_frames")").status, 200);
  ASSERT_EQ(post("/export-player", R"({"seq_path":"talk.qmsq","filename":"talk.qmpkg","fps":24})").status,
            200);
  EXPECT_TRUE(qm_test::pdf_well_formed((server().project() / "exports/report.pdf").string()));
  const std::string pdf = qm_test::read_file(server().project() / "exports/report.pdf");
  const std::string package = qm_test::read_file(server().project() / "exports/talk.qmpkg");

  // Now the first script fails inside the job: a page of no size, an image
  // that is not there.
  write("a.py",
        "with Scene(frames=3, width=0, height=30, cues=[1]):\n"
        "    image('missing.png')\n");
  const qm_test::HttpResponse pdf_failed = export_pdf(R"("all_frames")");
  EXPECT_EQ(pdf_failed.status, 500);
  EXPECT_EQ(pdf_failed.body, R"({"success":false,"error":"Failed to create PDF: invalid scene dimensions"})");
  const qm_test::HttpResponse package_failed =
      post("/export-player", R"({"seq_path":"talk.qmsq","filename":"talk.qmpkg","fps":24})");
  EXPECT_EQ(package_failed.status, 500);
  EXPECT_NE(package_failed.body.find(R"("error":"Failed to create package: reading image ./missing.png: )"),
            std::string::npos)
      << package_failed.body;

  EXPECT_EQ(qm_test::read_file(server().project() / "exports/report.pdf"), pdf);
  EXPECT_EQ(qm_test::read_file(server().project() / "exports/talk.qmpkg"), package);
  EXPECT_EQ(qm_test::files_in(server().project() / "exports"),
            (std::set<std::string>{"report.pdf", "talk.qmpkg"}));
  EXPECT_TRUE(server().work_dirs().empty());
}

// Names as long as the system takes, 251 and 255 bytes with the
// extension, given whole or completed: written, with no hidden file left
// (the hidden name an export writes first is never longer than the name).
TEST_F(DocumentExport, NamesUpToTheSystemsLimitAreWritten) {
  write("one.qmsq", R"({"scene_files":["a.py"]})");
  const struct {
    const char* route;
    std::string filename;  // as asked
    std::string written;   // completed
  } cases[] = {
      {"/export-pdf", std::string(251, 'p'), std::string(251, 'p') + ".pdf"},
      {"/export-pdf", std::string(247, 'q') + ".pdf", std::string(247, 'q') + ".pdf"},
      {"/export-player", std::string(249, 'k') + ".qmpkg", std::string(249, 'k') + ".qmpkg"},
      {"/export-player", std::string(245, 'm'), std::string(245, 'm') + ".qmpkg"},
  };
  std::set<std::string> written;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.written.size()) + " bytes");
    const qm_test::HttpResponse r = post(c.route, R"({"seq_path":"one.qmsq","filename":")" + c.filename +
                                                      R"(","frame_selection":"cue_frames","fps":24})");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"success":true,"path":"exports/)" + c.written + R"("})");
    const fs::path out = server().project() / "exports" / c.written;
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_GT(fs::file_size(out), 100u);
    written.insert(c.written);
  }
  EXPECT_EQ(qm_test::files_in(server().project() / "exports"), written);
  EXPECT_TRUE(server().work_dirs().empty());
}

// An output name that is a link is replaced itself: the file it names
// outside the project stays as it was. An "exports" directory that is a
// link is followed: the outputs land where it points.
TEST_F(DocumentExport, AnOutputNameThatIsALinkIsReplacedNotWrittenThrough) {
  struct Case {
    std::string name;
    std::function<qm_test::HttpResponse()> run;
  };
  const std::vector<Case> cases = {
      {"report.pdf", [] { return export_pdf(R"("cue_frames")"); }},
      {"talk.qmpkg",
       [] { return post("/export-player", R"({"seq_path":"talk.qmsq","filename":"talk","fps":24})"); }},
  };
  // Beside the project, outside it and outside the temporary directory.
  const fs::path outside = server().project().parent_path() / "outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  const fs::path exports = server().project() / "exports";
  fs::create_directories(exports);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path victim = outside / ("victim-" + c.name);
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, exports / c.name);
    const qm_test::HttpResponse r = c.run();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(qm_test::read_file(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(exports / c.name));
    EXPECT_GT(fs::file_size(exports / c.name), 100u);
  }

  fs::remove_all(exports);
  const fs::path elsewhere = outside / "disk";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, exports);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run().status, 200);
    EXPECT_GT(fs::file_size(elsewhere / c.name), 100u);
  }
  EXPECT_TRUE(fs::is_symlink(exports));
}

}  // namespace
