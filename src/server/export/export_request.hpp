#pragma once
// The request bodies of the four export routes. Each is one JSON object (or,
// as the framework reads every record, an array of the fields in order);
// a missing required field, a field given twice or a value of the wrong
// type makes the body unfit, and keys not named here are ignored. The
// errors name the record ("struct ExportPdfParams") for the framework's 422
// answer.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json_reader.hpp"
#include "common/result.hpp"

namespace server::exports {

// POST /export-video.
struct ExportParams {
  std::string filename;
  std::optional<std::uint32_t> from_frame;   // null or absent: none
  std::optional<std::uint32_t> to_frame;     // inclusive
  std::optional<std::uint32_t> scene_index;  // frames count within that scene
  std::uint32_t fps = 24;
  std::string codec = "h264";
  std::uint32_t crf = 23;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// POST /export-seq-video.
struct ExportSeqVideoParams {
  std::string seq_path;
  std::string filename;
  std::uint32_t fps = 24;
  std::string codec = "h264";
  std::uint32_t crf = 23;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Which frames of each animation become pages of a PDF export.
enum class FrameSelection { CueFrames, CuePlusKeyFrames, AllFrames };

// POST /export-pdf; every field required.
struct ExportPdfParams {
  std::string seq_path;
  std::string filename;
  FrameSelection frame_selection = FrameSelection::CueFrames;
  std::uint32_t fps = 0;
};

// POST /export-player; every field required.
struct ExportPlayerParams {
  std::string seq_path;
  std::string filename;
  std::uint32_t fps = 0;
};

common::Result<ExportParams> read_export_params(common::json::Reader& r);
common::Result<ExportSeqVideoParams> read_export_seq_video_params(common::json::Reader& r);
common::Result<ExportPdfParams> read_export_pdf_params(common::json::Reader& r);
common::Result<ExportPlayerParams> read_export_player_params(common::json::Reader& r);

}  // namespace server::exports
