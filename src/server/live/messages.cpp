/*
 * Turns server messages into compact JSON text and reads client text back into a ClientMsg.
 * `serialize` writes "type" first, then the chosen variant's members. A run summary's per-scene
 * "info" values go through `serialize_info`, which recurses through arrays and through objects
 * whose members are first sorted by name. `read_client_msg` parses one document and gathers the
 * "type", "path" and "debug" members with their counts before judging any of them.
 */
#include "server/live/messages.hpp"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "common/json_reader.hpp"
#include "engine/animdef.hpp"

namespace server {

namespace {

// One lambda per variant alternative for std::visit; the deduction guide below lets the lambdas'
// own types be deduced.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using common::json::OwnedValue;

// Sorts pointers to the members, not copies; std::sort is not stable, so members sharing a name
// come out in no defined order between them.
void write_object_sorted(common::JsonWriter& w, const OwnedValue::Object& members) {
  // The value stands for a map ordered by name: the member order of the
  // scene file does not survive.
  std::vector<const std::pair<std::string, OwnedValue>*> sorted;
  sorted.reserve(members.size());
  for (const auto& m : members) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  w.begin_object();
  for (const auto* m : sorted) {
    w.key_escaped(m->first);
    // Recursing through the public `serialize_info` sorts nested objects at every depth.
    serialize_info(w, m->second);
  }
  w.end_object();
}

}  // namespace

void serialize_info(common::JsonWriter& w, const OwnedValue& value) {
  // Unsigned and signed integers keep separate calls, so a value such as 2^63 is written exactly
  // rather than through a signed or floating type.
  std::visit(Overloaded{
                 [&](std::nullptr_t) { w.null(); },
                 [&](bool b) { w.value(b); },
                 [&](std::uint64_t u) { w.value_u64(u); },
                 [&](std::int64_t i) { w.value_i64(i); },
                 [&](double d) { w.value(d); },
                 [&](const std::string& s) { w.value(std::string_view(s)); },
                 [&](const OwnedValue::Array& items) {
                   w.begin_array();
                   for (const OwnedValue& item : items) serialize_info(w, item);
                   w.end_array();
                 },
                 [&](const OwnedValue::Object& members) { write_object_sorted(w, members); },
             },
             value.v);
}

namespace {

// The parts of the writer that a tree message and its scene summaries
// share: one list member (the comma before it when needed, the name, the
// array) and the "scenes" member.
void serialize_frame_list(common::JsonWriter& w, std::string_view name,
                          const std::vector<std::uint32_t>& frames) {
  // Name, then the array of frames as unsigned integers; an empty list gives [].
  w.key(name).begin_array();
  for (std::uint32_t f : frames) w.value_u64(f);
  w.end_array();
}

void serialize_scene_summaries(common::JsonWriter& w, const std::vector<engine::SceneSummary>& scenes) {
  w.key("scenes").begin_array();
  for (const engine::SceneSummary& s : scenes) {
    w.begin_object();
    w.key("name").value(std::string_view(s.name));
    serialize_frame_list(w, "key_frames", s.key_frames);
    serialize_frame_list(w, "cue_frames", s.cue_frames);
    w.field("frame_count", s.frame_count);
    w.key("info");
    serialize_info(w, s.info);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// A RunSummary is tagged "tree", not after its type name.
std::string_view ServerMsg::type() const {
  return std::visit(Overloaded{
                        [](const Config&) { return std::string_view("config"); },
                        [](const Output&) { return std::string_view("output"); },
                        [](const Error&) { return std::string_view("error"); },
                        [](const Done&) { return std::string_view("done"); },
                        [](const FileChanged&) { return std::string_view("file_changed"); },
                        [](const RunSummary&) { return std::string_view("tree"); },
                    },
                    msg);
}

std::string ServerMsg::serialize() const {
  std::string out;
  common::JsonWriter w(out);
  // "type" is always the first member, so a reader can dispatch before reading the rest.
  w.begin_object().key("type").value(type());
  std::visit(Overloaded{
                 [&](const Config& m) { w.field("fps", m.fps); },
                 [&](const Output& m) { w.key("text").value(std::string_view(m.text)); },
                 [&](const Error& m) { w.key("text").value(std::string_view(m.text)); },
                 [&](const Done& m) {
                   // "exit_code" is written even without a code, so a done message always carries
                   // the member.
                   w.key("exit_code");
                   if (m.exit_code) {
                     w.value_i64(*m.exit_code);
                   } else {
                     w.null();
                   }
                 },
                 [&](const FileChanged& m) { w.key("path").value(std::string_view(m.path)); },
                 [&](const RunSummary& m) {
                   // Member order: key_frames, cue_frames, frame_count, then scenes.
                   serialize_frame_list(w, "key_frames", m.key_frames);
                   serialize_frame_list(w, "cue_frames", m.cue_frames);
                   w.field("frame_count", m.frame_count);
                   serialize_scene_summaries(w, m.scenes);
                 },
             },
             msg);
  w.end_object();
  return out;
}

namespace {

enum class Tag { Run, Terminate };

// The step that reads the value of "type": the tags are case-sensitive.
std::optional<Tag> deserialize_tag(const common::json::Value& value) {
  // A non-string tag such as 1 is rejected rather than converted.
  if (!value.is_string()) return std::nullopt;
  if (value.str() == "run") return Tag::Run;
  if (value.str() == "terminate") return Tag::Terminate;
  return std::nullopt;
}

}  // namespace

std::optional<ClientMsg> read_client_msg(std::string_view text) {
  // The whole text is one JSON value: trailing characters reject it.
  common::Result<common::json::Document> doc = common::json::parse(text);
  // Invalid JSON is dropped with no reason reported.
  if (!doc) return std::nullopt;
  const common::json::Value& root = doc->root();
  if (!root.is_object()) return std::nullopt;

  // The tag may come anywhere among the members, so every member is seen
  // before the variant's own members are judged.
  const common::json::Value* type = nullptr;
  const common::json::Value* path = nullptr;
  const common::json::Value* debug = nullptr;
  // The pointers keep the last occurrence, but the counts reject any repeat before a pointer is
  // used.
  int types = 0;
  int paths = 0;
  int debugs = 0;
  for (const common::json::Member& m : root.members()) {
    if (m.key == "type") {
      ++types;
      type = &m.value;
    } else if (m.key == "path") {
      ++paths;
      path = &m.value;
    } else if (m.key == "debug") {
      ++debugs;
      debug = &m.value;
    }
  }
  // {"type":"run","type":"run"} is rejected even though both tags agree.
  if (types != 1) return std::nullopt;
  const std::optional<Tag> tag = deserialize_tag(*type);
  if (!tag) return std::nullopt;
  // A terminate is accepted whatever its other members hold: {"type":"terminate","path":5} still
  // reads.
  if (*tag == Tag::Terminate) return ClientMsg{ClientMsg::Terminate{}};

  // "path" is checked only for a run, and only after the tag is known.
  if (paths != 1 || !path->is_string()) return std::nullopt;
  if (debugs > 1 || (debugs == 1 && !debug->is_bool())) return std::nullopt;
  ClientMsg::Run run;
  run.path = std::string(path->str());
  // A missing "debug" means false; one present is known to be a boolean here.
  run.is_debug = debugs == 1 && debug->boolean;
  return ClientMsg{std::move(run)};
}

}  // namespace server
