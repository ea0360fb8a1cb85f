// How the project server's routes answer a failure, and how a blocking
// job's failure is worded where it is answered: one table each, checked row
// by row, for the kinds each route tells apart and for those it does not.

#include "server/project_server/route_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "common/result.hpp"
#include "server/runtime/job_failure.hpp"
#include "support/log_capture.hpp"

namespace {

using common::Error;
using common::ErrorKind;
using server::FailingRoute;

// Shared errors for both tables; the routes and job wordings tell them apart by kind and errno,
// and kPlain carries only a message with the constructor's default kind.
const Error kPanic("boom", ErrorKind::ended_abnormally);
// Carries ENOENT as its errnum, rendered in the tables as "No such file or directory (os error
// 2)".
const Error kNoFile = common::os_error(ENOENT);
const Error kPlain("bad");
const Error kUnusable("no scenes", ErrorKind::invalid_input);
const Error kNoPixmap("invalid scene dimensions", ErrorKind::cannot_draw);
const Error kNoModule("cannot load the SVG module: gone", ErrorKind::module_missing);

// job_error changes only the message; the kind and errnum pass through unchanged, which every row
// checks.
TEST(JobFailure, EachPlaceWordsAnAbnormalEndAndTheJobsOwnFailure) {
  struct Case {
    server::JobWords words;
    Error error;
    std::string message;
  };
  // Each job's words differ: the PNG job keeps a plain failure as it is but prefixes an abnormal
  // end, the PDF and package jobs prefix both, the PDF render and PDF export jobs share one panic
  // wording, and the quiet job replaces a panic's description with a fixed text.
  const std::vector<Case> cases = {
      {server::kRenderPngJob, kPanic, "render task panicked: boom"},
      {server::kRenderPngJob, kPlain, "bad"},
      {server::kRenderPdfJob, kPanic, "PDF task panicked: boom"},
      {server::kPdfExportJob, kPanic, "PDF task panicked: boom"},
      {server::kPdfExportJob, kPlain, "Failed to create PDF: bad"},
      {server::kPackageExportJob, kPanic, "Package task panicked: boom"},
      {server::kPackageExportJob, kNoFile,
       "Failed to create package: No such file or directory (os error 2)"},
      {server::kVideoExportJob, kPanic, "Render task panicked: boom"},
      {server::kVideoExportJob, kPlain, "Render failed: bad"},
      {server::kSceneTreeJob, kPanic, "tree_handler panicked: boom"},
      {server::kSceneTreesJob, kPanic, "trees_handler panicked: boom"},
      {server::kNodeBoundsJob, kPanic, "node_bounds_handler panicked: boom"},
      {server::kQuietJob, kPanic, "background task failed"},  // the description is not shown
      {server::kQuietJob, kPlain, "bad"},
  };
  for (const Case& c : cases) {
    const Error worded = server::job_error(c.error, c.words);
    EXPECT_EQ(worded.message, c.message);
    // Kind and errnum must survive the rewording, since answer_failure later chooses a status from
    // them, e.g. 404 only for a missing file.
    EXPECT_EQ(worded.kind, c.error.kind) << c.message;
    EXPECT_EQ(worded.errnum, c.error.errnum) << c.message;
  }
}

// answer_failure only maps a route and an error to a status, a body text and a warning; nothing is
// logged here.
TEST(RouteFailure, EachRouteAnswersEachKindWithItsStatusTextAndWarning) {
  struct Case {
    FailingRoute route;
    Error error;
    unsigned status;
    std::string text;
    std::string warning;  // empty: none
  };
  // Rows by route: config_reload answers 422 whatever the kind, export_sequence gives 400 for
  // invalid input but 500 for an OS error, the frame routes always answer "render failed" and put
  // the detail in the warning, and the scene routes show a plain failure's message but hide a
  // panic's behind "build failed".
  const std::vector<Case> cases = {
      // Only a missing file is "not found"; nothing else says why.
      {FailingRoute::read_file, kNoFile, 404, "file not found", ""},
      {FailingRoute::read_file, common::os_error(EISDIR), 500, "could not read file", ""},
      {FailingRoute::read_file, kPanic, 500, "could not read file", ""},
      {FailingRoute::file_job, kNoFile, 500, "No such file or directory (os error 2)", ""},
      {FailingRoute::file_job, kPanic, 500, "background task failed", ""},
      {FailingRoute::config_reload, kUnusable, 422, "no scenes", ""},
      {FailingRoute::config_reload, kPanic, 422, "background task failed", ""},
      {FailingRoute::scene_tree, kPlain, 500, "bad", "build_scene failed in tree_handler"},
      {FailingRoute::scene_tree, kPanic, 500, "build failed", "tree_handler panicked: boom"},
      {FailingRoute::scene_trees, kPlain, 500, "bad", "build_scene failed in trees_handler"},
      {FailingRoute::scene_trees, kPanic, 500, "build failed", "trees_handler panicked: boom"},
      {FailingRoute::node_bounds, kPanic, 500, "build failed", "node_bounds_handler panicked: boom"},
      // The job's faults and the frame's own failure: one answer, two words.
      {FailingRoute::frame, kPanic, 500, "render failed", "internal error: boom"},
      {FailingRoute::frame, kNoPixmap, 500, "render failed", "internal error: invalid scene dimensions"},
      {FailingRoute::frame, kNoModule, 500, "render failed",
       "internal error: cannot load the SVG module: gone"},
      {FailingRoute::frame, kPlain, 500, "render failed", "rending failed: bad"},
      {FailingRoute::frames, kNoPixmap, 500, "render failed",
       "parallel frame render failed: invalid scene dimensions"},
      {FailingRoute::export_sequence, kUnusable, 400, "no scenes", ""},
      {FailingRoute::export_sequence, kNoFile, 500, "No such file or directory (os error 2)", ""},
      {FailingRoute::pdf_export, kPanic, 500, "PDF task panicked: boom", ""},
      {FailingRoute::pdf_export, kPlain, 500, "Failed to create PDF: bad", ""},
      {FailingRoute::package_export, kPanic, 500, "Package task panicked: boom", ""},
      {FailingRoute::package_export, kUnusable, 500, "Failed to create package: no scenes", ""},
  };
  for (const Case& c : cases) {
    const server::FailureAnswer answer = server::answer_failure(c.route, c.error);
    // Tags every check of the row with the route's enum value, since the text alone repeats across
    // routes.
    SCOPED_TRACE(static_cast<int>(c.route));
    EXPECT_EQ(answer.status, c.status) << c.text;
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(answer.warning, c.warning) << c.text;
  }
}

// The warning goes to the log before the answer, with the request's fields
// only where the route's own failure is logged with them.
TEST(RouteFailure, TheAnswerIsPlainTextAndTheWarningIsLoggedOnce) {
  struct Case {
    FailingRoute route;
    Error error;
    std::string line;  // how the warning's line ends
  };
  const std::vector<Case> cases = {
      {FailingRoute::scene_tree, kPlain,
       "server::service: build_scene failed in tree_handler frame=7 error=\"bad\"\n"},
      {FailingRoute::scene_tree, kPanic, "server::service: tree_handler panicked: boom\n"},
      {FailingRoute::frame, kPlain, "server::service: rending failed: bad\n"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row, so the WARN count below covers one failure_response call only.
    qm_test::LogCapture log("warn");
    const server::http::Response response = server::failure_response(
        c.route, c.error,
        {common::log::field("frame", 7), common::log::debug_field("error", c.error.message)});
    const std::string text = log.text();
    // Exactly one warning line per call, whatever the route.
    EXPECT_EQ(log.count(" WARN "), 1u) << text;
    EXPECT_TRUE(text.ends_with(c.line)) << text;
    EXPECT_EQ(response.status, 500u);
    EXPECT_EQ(response.header("content-type"), std::optional<std::string_view>(server::http::kTextPlain));
  }
  qm_test::LogCapture log("warn");
  (void)server::failure_response(FailingRoute::file_job, kPanic);
  EXPECT_EQ(log.text(), "");  // the file routes log nothing of their own
}

}  // namespace
