/*
 * Serializes one export progress event to compact JSON, writing only the members that its kind
 * uses.
 */
#include "server/export/export_event.hpp"

#include "common/json_writer.hpp"

namespace server::exports {

std::string ExportEvent::to_json() const {
  std::string out;
  common::JsonWriter w(out);
  w.begin_object();
  switch (kind) {
    case Kind::Progress:
      // Each case writes its keys in ascending order, since the event shapes depend on it; a new
      // field must be placed in that order by hand.
      w.field("done", done).field("total", total).field("type", "progress");
      break;
    case Kind::Ffmpeg:
      w.field("type", "ffmpeg");
      break;
    case Kind::Done:
      w.field("path", std::string_view(text)).field("type", "done");
      break;
    case Kind::Error:
      w.field("message", std::string_view(text)).field("type", "error");
      break;
  }
  w.end_object();
  return out;
}

}  // namespace server::exports
