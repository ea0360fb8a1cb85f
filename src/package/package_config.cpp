/*
 * Reads and writes a package manifest with three fields: the scene entry names, the frame rate and
 * the image map. Parsing accepts two shapes: a sequence whose three elements are, in order,
 * scenes, fps and image_map, or a map where each of those keys must appear exactly once and
 * unknown keys are skipped. Both shapes fill the same PackageConfig, and `r.end()` runs only after
 * the whole value has been read. Writing always produces the map shape, with keys in the order
 * scenes, fps, image_map.
 */
#include "package/package_config.hpp"

#include <optional>

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace package {

namespace {

namespace json = common::json;
using common::Status;
using json::Reader;

// These texts only name the expected shape in the reader's error messages.
constexpr std::string_view kExpecting = "struct PackageConfig";
constexpr std::string_view kExpectingElements = "struct PackageConfig with 3 elements";

// Appends to `out` rather than replacing it, and fails on the first element that is not a string.
Status read_scenes(Reader& r, std::vector<std::string>& out) {
  return r.read_seq("a sequence", [&](Reader::SeqAccess& seq) -> Status {
    for (;;) {
      QM_TRY(bool more, seq.next());
      if (!more) return {};
      QM_TRY(std::string_view s, r.read_str());
      out.emplace_back(s);
    }
  });
}

Status read_image_map(Reader& r, std::map<std::string, std::string>& out) {
  return r.read_map("a map", [&](Reader::MapAccess& m) -> Status {
    for (;;) {
      QM_TRY(std::optional<std::string_view> key, m.next_key());
      if (!key) return {};
      std::string k(*key);  // the key's text lives only until the next read
      QM_TRY_VOID(m.value());
      QM_TRY(std::string_view v, r.read_str());
      out.insert_or_assign(std::move(k), std::string(v));  // of a repeated key the last counts
    }
  });
}

}  // namespace

// The image map comes out in `std::map` key order, so two equal configs always produce the same
// text.
std::string write_package_config(const PackageConfig& config) {
  std::string out;
  common::JsonWriter w(out);
  w.begin_object();
  w.key("scenes").begin_array();
  for (const std::string& s : config.scenes) w.value(std::string_view(s));
  w.end_array();
  w.field("fps", config.fps);
  w.key("image_map").begin_object();
  for (const auto& [path, entry] : config.image_map) w.key_escaped(path).value(std::string_view(entry));
  w.end_object();
  w.end_object();
  return out;
}

// A sequence shorter than three elements names the index it lacks: `[["a"], 30]` fails with
// `invalid_length(2, ...)`.
common::Result<PackageConfig> parse_package_config(std::string_view text) {
  Reader r(text);
  PackageConfig config;
  QM_TRY_VOID(r.read_struct(
      kExpecting,
      [&](Reader::SeqAccess& seq) -> Status {
        QM_TRY(bool more, seq.next());
        if (!more) return json::invalid_length(0, kExpectingElements);
        QM_TRY_VOID(read_scenes(r, config.scenes));
        QM_TRY(more, seq.next());
        if (!more) return json::invalid_length(1, kExpectingElements);
        QM_TRY(config.fps, r.read_u32());
        QM_TRY(more, seq.next());
        if (!more) return json::invalid_length(2, kExpectingElements);
        return read_image_map(r, config.image_map);
      },
      [&](Reader::MapAccess& m) -> Status {
        bool scenes = false, fps = false, image_map = false;
        for (;;) {
          QM_TRY(std::optional<std::string_view> key, m.next_key());
          if (!key) break;
          if (*key == "scenes") {
            if (scenes) return json::duplicate_field("scenes");
            scenes = true;
            QM_TRY_VOID(m.value());
            QM_TRY_VOID(read_scenes(r, config.scenes));
          } else if (*key == "fps") {
            if (fps) return json::duplicate_field("fps");
            fps = true;
            QM_TRY_VOID(m.value());
            QM_TRY(config.fps, r.read_u32());
          } else if (*key == "image_map") {
            if (image_map) return json::duplicate_field("image_map");
            image_map = true;
            QM_TRY_VOID(m.value());
            QM_TRY_VOID(read_image_map(r, config.image_map));
          } else {
            // The value of an unknown key is skipped as a whole, nested content included.
            QM_TRY_VOID(m.skip());
          }
        }
        // Presence is checked only once the map ends, so the three fields may come in any order.
        if (!scenes) return json::missing_field("scenes");
        if (!fps) return json::missing_field("fps");
        if (!image_map) return json::missing_field("image_map");
        return {};
      }));
  QM_TRY_VOID(r.end());
  return config;
}

}  // namespace package
