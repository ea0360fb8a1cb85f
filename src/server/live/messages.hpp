#pragma once
// The messages of the editor's live connection. Each travels alone as one
// WebSocket text message holding one compact JSON object, tagged by its
// member "type".
//
//   ServerMsg done = ServerMsg::Done{std::nullopt};
//   done.serialize();  // {"type":"done","exit_code":null}
//
//   std::optional<ClientMsg> m = read_client_msg(R"({"type":"run","path":"a.py"})");
//   // m->run()->path == "a.py", m->run()->is_debug == false

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/json_value.hpp"
#include "common/json_writer.hpp"
#include "server/launcher/run_messages.hpp"

namespace server {

// Server to editor. The members of each variant are written after "type" in
// the order in which they are declared here.
struct ServerMsg {
  // The project's frame rate: on connecting and after each configuration
  // reload.
  struct Config {
    std::uint32_t fps = 0;
  };
  // One standard-output line of a run's `python3`.
  struct Output {
    std::string text;
  };
  // One standard-error line of a run's `python3`, or a launcher failure.
  struct Error {
    std::string text;
  };
  // The last message of a run whose process was started; no exit code
  // (null) after a spawn failure, a kill or a failed wait.
  struct Done {
    std::optional<std::int32_t> exit_code;
  };
  // A project file created or changed on disk, relative to the project.
  struct FileChanged {
    std::string path;
  };
  // The "tree" message is a run's RunSummary (run_messages.hpp): global key
  // and cue frames, the total frame count and one summary per scene.
  using Variant = std::variant<Config, Output, Error, Done, FileChanged, RunSummary>;
  Variant msg;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> ServerMsg(V&& v)  // NOLINT: a message is any variant
      : msg(std::forward<V>(v)) {}

  // The tag: "config", "output", "error", "done", "file_changed" or "tree".
  [[nodiscard]] std::string_view type() const;
  // The text of the message's one text frame. Never fails.
  [[nodiscard]] std::string serialize() const;
};

// A JSON value as it is held: objects with their members in ascending byte
// order of their names, floats in the shortest form that reads back the
// same (always with a point or an exponent), non-finite floats as null.
void serialize_info(common::JsonWriter& w, const common::json::OwnedValue& value);

// Editor to server.
struct ClientMsg {
  // Run a scene script; `path` is passed on unchanged.
  struct Run {
    std::string path;
    bool is_debug = false;  // the member "debug"
    bool operator==(const Run&) const = default;
  };
  // Stop the connection's running scripts.
  struct Terminate {
    bool operator==(const Terminate&) const = default;
  };

  std::variant<Run, Terminate> msg;

  [[nodiscard]] const Run* run() const { return std::get_if<Run>(&msg); }
  [[nodiscard]] bool is_terminate() const { return std::holds_alternative<Terminate>(msg); }
  bool operator==(const ClientMsg&) const = default;
};

// One text message as a client message, or none when it is rejected: text
// that is not one JSON object (white space around it allowed), a missing or
// repeated "type", a "type" that is not one of the two tags; for a run, a
// missing or repeated "path", a "path" that is not a string, a "debug" that
// is repeated or not a boolean. Other members are ignored.
std::optional<ClientMsg> read_client_msg(std::string_view text);

}  // namespace server
