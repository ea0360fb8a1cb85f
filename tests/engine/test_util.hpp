#pragma once
// Helpers of the engine tests: reading values from JSON text, and documents
// whose expected error place is marked with '^' in the text.

#include <string>
#include <string_view>

#include "common/json_errors.hpp"
#include "common/json_reader.hpp"
#include "engine/animdef.hpp"
#include "engine/fmt_debug.hpp"
#include "engine/values_reader.hpp"

namespace engine::test {

// The debug text of what `read` makes of the JSON text, or its error message.
template <class Read>
std::string read_as(std::string_view json_text, Read read) {
  auto doc = common::json::parse(json_text);
  if (!doc.ok()) return "bad test JSON: " + doc.error().message;
  auto r = read(doc->root());
  if (!r.ok()) return r.error().message;
  return to_debug(*r);
}

inline std::string expr_f64(std::string_view j) {
  return read_as(j, deserialize_expr_f64);
}
inline std::string expr_color(std::string_view j) {
  return read_as(j, deserialize_expr_color);
}
inline std::string expr_bool(std::string_view j) {
  return read_as(j, deserialize_expr_bool);
}
inline std::string expr_string(std::string_view j) {
  return read_as(j, deserialize_expr_string);
}

// The message of parse_animation, or "ok".
inline std::string parse_message(std::string_view text) {
  auto r = parse_animation(text);
  return r.ok() ? std::string("ok") : r.error().message;
}

// A document text with one '^' marking where the reader should stop: the
// text without the mark, and the message with that place.
struct Marked {
  std::string text;
  std::size_t offset = 0;
};
inline Marked unmark(std::string_view marked) {
  Marked m;
  m.offset = marked.find('^');
  m.text = std::string(marked.substr(0, m.offset));
  if (m.offset != std::string_view::npos) m.text += marked.substr(m.offset + 1);
  return m;
}
inline std::string at_mark(std::string_view message, std::string_view marked) {
  Marked m = unmark(marked);
  return common::json::at_position(message, m.text, m.offset).message;
}

// One scene object with the required keys, and a document of one element.
inline std::string scene(std::string_view extra = "", std::string_view children = "[]") {
  std::string s = R"({"frames": 10, "fill_color": "", "width": 100, "height": 50, "children": )";
  s += children;
  if (!extra.empty()) s += ", " + std::string(extra);
  return s + "}";
}
inline std::string doc(std::string_view nodes, std::string_view children = "[]") {
  return R"({"scene": )" + scene("", children) + R"(, "nodes": [)" + std::string(nodes) + "]}";
}

// The debug text of the kind of the only node of a one-scene document.
inline std::string kind_text(std::string_view node) {
  auto r = parse_animation(doc(node));
  if (!r.ok()) return r.error().message;
  return to_debug((*r)->scenes[0].nodes.begin()->kind);
}

// The message without its " at line L column C".
inline std::string without_position(const std::string& m) {
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

}  // namespace engine::test
