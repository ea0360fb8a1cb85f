#pragma once
// The progress events of the two video exports, each one server-sent event
// "data: {…}\n\n" whose JSON has its keys in ascending order:
//
//   {"done":N,"total":T,"type":"progress"}   a frame file was written
//   {"type":"ffmpeg"}                         rendering ended, encoding begins
//   {"path":P,"type":"done"}                  the video is in "exports"
//   {"message":M,"type":"error"}              the export failed
//
// A job sends zero or more progress events, then one error, or the ffmpeg
// event followed by one error or done event. The stream ends once every
// sender (the task's and its render job's) is gone.

#include <cstdint>
#include <string>

#include "server/http/event_stream.hpp"

namespace server::exports {

struct ExportEvent {
  enum class Kind { Progress, Ffmpeg, Done, Error };
  Kind kind = Kind::Ffmpeg;
  std::uint64_t done = 0;   // Progress
  std::uint64_t total = 0;  // Progress
  std::string text;         // Done: the path; Error: the message

  static ExportEvent progress(std::uint64_t done, std::uint64_t total) {
    return {Kind::Progress, done, total, {}};
  }
  static ExportEvent ffmpeg() { return {Kind::Ffmpeg, 0, 0, {}}; }
  static ExportEvent finished(std::string path) { return {Kind::Done, 0, 0, std::move(path)}; }
  static ExportEvent error(std::string message) { return {Kind::Error, 0, 0, std::move(message)}; }

  // Compact JSON with the keys sorted.
  [[nodiscard]] std::string to_json() const;
};

// The sending end of an export's progress stream. Copies may be used from
// any thread at once; a send never waits, and once the client has gone the
// event is dropped without a word.
class ProgressSender {
 public:
  explicit ProgressSender(http::EventStreamSender sender) : sender_(std::move(sender)) {}
  void send_event(const ExportEvent& event) { (void)sender_.send(event.to_json()); }

 private:
  http::EventStreamSender sender_;
};

}  // namespace server::exports
