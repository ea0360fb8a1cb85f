#pragma once
// What a blocking job's failure reads as where it is answered, made here
// from the parts that differ by place. The job's own failure keeps its
// message, after the place's `failed` words; a job that ended abnormally (an
// escaped exception: blocking.hpp) reads "WHO panicked: MESSAGE" where the
// exception's description may be shown, and only "background task failed"
// where it is not. Every place that answers one, with its words:
//
//   where                                  an abnormal end                  the job's own failure
//   render-png                             "render task panicked: "         the message
//   render-pdf                             "PDF task panicked: "            the message
//   POST /export-pdf                       "PDF task panicked: "            "Failed to create PDF: "
//   POST /export-player                    "Package task panicked: "        "Failed to create package: "
//   POST /export-video, /export-seq-video  "Render task panicked: "         "Render failed: "
//   GET /tree/{n} (the log)                "tree_handler panicked: "
//   GET /trees (the log)                   "trees_handler panicked: "
//   GET /node-bounds (the log)             "node_bounds_handler panicked: "
//   PUT /file, POST /new-file, /new-dir,   "background task failed"         the message
//   an animation file read by a command
//
// What a route answers besides (its status, and "build failed" where only
// the log has the words) is the route's: project_server/route_failure.hpp.

#include <string_view>

#include "common/result.hpp"

namespace server {

// One place's words for a blocking job's failure.
struct JobWords {
  // The job, as "WHO panicked: MESSAGE" names it; none: the message of an
  // abnormal end is not shown.
  std::string_view who;
  // Before the message of the job's own failure.
  std::string_view failed;
};

inline constexpr std::string_view kJobFailedText = "background task failed";

inline constexpr JobWords kRenderPngJob{.who = "render task", .failed = {}};
inline constexpr JobWords kRenderPdfJob{.who = "PDF task", .failed = {}};
inline constexpr JobWords kPdfExportJob{.who = "PDF task", .failed = "Failed to create PDF: "};
inline constexpr JobWords kPackageExportJob{.who = "Package task", .failed = "Failed to create package: "};
inline constexpr JobWords kVideoExportJob{.who = "Render task", .failed = "Render failed: "};
inline constexpr JobWords kSceneTreeJob{.who = "tree_handler", .failed = {}};
inline constexpr JobWords kSceneTreesJob{.who = "trees_handler", .failed = {}};
inline constexpr JobWords kNodeBoundsJob{.who = "node_bounds_handler", .failed = {}};
inline constexpr JobWords kQuietJob{.who = {}, .failed = {}};

// `error` (a blocking job's) worded by `words`; its kind and errno stay.
common::Error job_error(const common::Error& error, const JobWords& words);

}  // namespace server
