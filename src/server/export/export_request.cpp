/*
 * Reads the four export request bodies from a JSON reader. Each reader lists its record's fields
 * as Field entries, each of which binds a key to a member of a local params object. read_record
 * then walks either an object or an array and hands each value to its field's closure. A field
 * that is left out keeps the params struct's initializer. The frame selection has its own reader,
 * which takes a bare variant name or a one-key object whose value is null.
 */
#include "server/export/export_request.hpp"

#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace server::exports {

namespace {

namespace json = common::json;
using json::Reader;

// One field of a record: its key, whether it must be given, and how its
// value is read into the record.
struct Field {
  // Matched exactly against object keys; in the array form, position alone decides.
  std::string_view name;
  bool required = true;
  // Writes through a reference to a member, so the Field must not outlive the params object, which
  // shares its stack frame.
  std::function<common::Status(Reader&)> read;
};

// A record read as an object (fields by key, in any order) or as an array
// (fields in declaration order; optional fields at the end may be left out).
common::Status read_record(Reader& r, std::string_view record, std::span<const Field> fields) {
  const std::string expecting = "struct " + std::string(record);
  // Goes into length errors; for example, an ExportPdfParams array of two elements gives "struct
  // ExportPdfParams with 4 elements".
  const std::string elements = expecting + " with " + std::to_string(fields.size()) + " elements";
  return r.read_struct(
      expecting,
      [&](Reader::SeqAccess& seq) -> common::Status {
        for (std::size_t i = 0; i < fields.size(); ++i) {
          QM_TRY(bool more, seq.next());
          // A short array is accepted only when every remaining field is optional; for example,
          // ExportParams given just ["a.mp4"] keeps all its defaults.
          if (!more) {
            for (std::size_t j = i; j < fields.size(); ++j) {
              if (fields[j].required) return json::invalid_length(i, elements);
            }
            return {};
          }
          QM_TRY_VOID(fields[i].read(r));
        }
        return {};
      },
      [&](Reader::MapAccess& m) -> common::Status {
        std::vector<bool> seen(fields.size(), false);
        for (;;) {
          QM_TRY(std::optional<std::string_view> key, m.next_key());
          if (!key) break;
          std::size_t i = 0;
          while (i < fields.size() && fields[i].name != *key) ++i;
          if (i == fields.size()) {
            QM_TRY_VOID(m.skip());
            continue;
          }
          // A repeated key is refused before its second value is read, even when both values are
          // equal.
          if (seen[i]) return json::duplicate_field(fields[i].name);
          seen[i] = true;
          QM_TRY_VOID(m.value());
          QM_TRY_VOID(fields[i].read(r));
        }
        // Runs after the whole object is read, so the first missing field in declaration order is
        // the one reported.
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i].required && !seen[i]) return json::missing_field(fields[i].name);
        }
        return {};
      });
}

Field text_field(std::string_view name, std::string& out, bool required = true) {
  return {name, required, [&out](Reader& r) -> common::Status {
            QM_TRY(std::string_view s, r.read_str());
            out = std::string(s);
            return {};
          }};
}

Field u32_field(std::string_view name, std::uint32_t& out, bool required = true) {
  return {name, required, [&out](Reader& r) -> common::Status {
            QM_TRY(out, r.read_u32());
            return {};
          }};
}

// null reads as none.
Field optional_u32_field(std::string_view name, std::optional<std::uint32_t>& out) {
  return {name, false, [&out](Reader& r) -> common::Status {
            // Null clears the value, and an absent key leaves the default, so both end as none.
            QM_TRY(bool null, r.read_null());
            if (null) {
              out.reset();
              return {};
            }
            QM_TRY(std::uint32_t v, r.read_u32());
            out = v;
            return {};
          }};
}

// Kept in the enumerators' order, and listed whole in an unknown-variant error.
constexpr std::array<std::string_view, 3> kSelectionNames = {"cue_frames", "cue_plus_key_frames",
                                                             "all_frames"};

common::Result<FrameSelection> selection_named(std::string_view name) {
  if (name == kSelectionNames[0]) return FrameSelection::CueFrames;
  if (name == kSelectionNames[1]) return FrameSelection::CuePlusKeyFrames;
  if (name == kSelectionNames[2]) return FrameSelection::AllFrames;
  return json::unknown_variant(name, std::span<const std::string_view>(kSelectionNames));
}

// A `FrameSelection` written as its name ("cue_frames",
// "cue_plus_key_frames", "all_frames") or as an object whose one key is the
// name and whose value is null. Names match exactly.
common::Result<FrameSelection> read_frame_selection(Reader& r) {
  const int c = r.peek();
  if (c < 0) return r.peek_error(json::kEofWhileParsingValue);
  if (c == '"') {
    QM_TRY(std::string_view name, r.read_str());
    common::Result<FrameSelection> selection = selection_named(name);
    if (!selection) return r.fix(std::move(selection).error());
    return selection;
  }
  if (c != '{') return r.peek_error(json::kExpectedSomeValue);
  // Object form: one key naming the variant, as in {"all_frames":null}.
  r.eat();
  if (r.peek() != '"') return r.peek_error(json::kKeyMustBeAString);
  QM_TRY(std::string_view name, r.read_str());
  common::Result<FrameSelection> selection = selection_named(name);
  if (!selection) return r.fix(std::move(selection).error());
  if (r.peek() != ':') return r.peek_error(json::kExpectedColon);
  r.eat();
  // The variant carries no value: only null may follow.
  QM_TRY(bool null, r.read_null());
  // Any other value is read whole only to name its type in the error; for example,
  // {"cue_frames":1} is refused as not a unit.
  if (!null) {
    json::Document doc;
    QM_TRY(const json::Value* found, r.read_value(doc));
    return r.fix(json::invalid_type(*found, "unit"));
  }
  const int close = r.peek();
  if (close < 0) return r.peek_error(json::kEofWhileParsingObject);
  // A second key or other trailing content is refused here.
  if (close != '}') return r.error(json::kExpectedSomeValue);
  r.eat();
  return selection;
}

}  // namespace

common::Result<ExportParams> read_export_params(Reader& r) {
  ExportParams p;
  // Only filename is required; the rest keep fps 24, codec h264, crf 23 and size 0 when absent.
  const Field fields[] = {
      text_field("filename", p.filename),
      optional_u32_field("from_frame", p.from_frame),
      optional_u32_field("to_frame", p.to_frame),
      optional_u32_field("scene_index", p.scene_index),
      u32_field("fps", p.fps, false),
      text_field("codec", p.codec, false),
      u32_field("crf", p.crf, false),
      u32_field("width", p.width, false),
      u32_field("height", p.height, false),
  };
  QM_TRY_VOID(read_record(r, "ExportParams", fields));
  return p;
}

common::Result<ExportSeqVideoParams> read_export_seq_video_params(Reader& r) {
  ExportSeqVideoParams p;
  const Field fields[] = {
      text_field("seq_path", p.seq_path),   text_field("filename", p.filename),
      u32_field("fps", p.fps, false),       text_field("codec", p.codec, false),
      u32_field("crf", p.crf, false),       u32_field("width", p.width, false),
      u32_field("height", p.height, false),
  };
  QM_TRY_VOID(read_record(r, "ExportSeqVideoParams", fields));
  return p;
}

common::Result<ExportPdfParams> read_export_pdf_params(Reader& r) {
  ExportPdfParams p;
  // Every field is required, so the fps default is never used; frame_selection is read through an
  // inline closure.
  const Field fields[] = {
      text_field("seq_path", p.seq_path),
      text_field("filename", p.filename),
      {"frame_selection", true,
       [&p](Reader& reader) -> common::Status {
         QM_TRY(p.frame_selection, read_frame_selection(reader));
         return {};
       }},
      u32_field("fps", p.fps),
  };
  QM_TRY_VOID(read_record(r, "ExportPdfParams", fields));
  return p;
}

common::Result<ExportPlayerParams> read_export_player_params(Reader& r) {
  ExportPlayerParams p;
  const Field fields[] = {
      text_field("seq_path", p.seq_path),
      text_field("filename", p.filename),
      u32_field("fps", p.fps),
  };
  QM_TRY_VOID(read_record(r, "ExportPlayerParams", fields));
  return p;
}

}  // namespace server::exports
