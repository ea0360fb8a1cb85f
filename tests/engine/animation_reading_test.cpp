// The quick reading of nodes against the careful one it stands in for: on
// every input, valid or not, parse_animation gives the same model or the
// same message as parse_animation_carefully (every node read through the
// key lists of its records).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/fmt_debug.hpp"
#include "support/one_edit.hpp"
#include "test_util.hpp"

namespace engine::test {
namespace {

namespace json = common::json;

// Writes an OwnedValue with its exact variant showing. Integers are tagged u or i, doubles are
// written in hexadecimal, and every element is followed by a comma. A reading that stored 1 as a
// double rather than an integer, or rounded a bit, gives different text.
void owned_text(std::string& out, const json::OwnedValue& v) {
  struct Visit {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::uint64_t u) const { out += "u" + std::to_string(u); }
    void operator()(std::int64_t i) const { out += "i" + std::to_string(i); }
    void operator()(double d) const {
      char buf[40];
      // %a prints a double's exact bits in hexadecimal, for example 0x1.8p+1 for 3.0; the longest
      // form is well under 40 bytes.
      std::snprintf(buf, sizeof buf, "f%a", d);
      out += buf;
    }
    void operator()(const std::string& s) const { out += "\"" + s + "\""; }
    void operator()(const json::OwnedValue::Array& a) const {
      out += '[';
      for (const auto& e : a) {
        owned_text(out, e);
        out += ',';
      }
      out += ']';
    }
    void operator()(const json::OwnedValue::Object& o) const {
      out += '{';
      for (const auto& [k, e] : o) {
        out += k + ":";
        owned_text(out, e);
        out += ',';
      }
      out += '}';
    }
  };
  // Arrays and objects recurse back into owned_text for their elements.
  std::visit(Visit{out}, v.v);
}

// Everything the reading made: scenes with their definitions and info, the
// nodes in the map's order with their kinds in full, the scene starts.
std::string model_text(const Animation& a) {
  std::string out;
  for (const AnimationScene& s : a.scenes) {
    // named appears only when the definition carries its own name; s.name is printed either way.
    out += "scene " + s.name + (s.def.name ? " named" : "") + " frames " + std::to_string(s.def.frames) +
           " fill ";
    // fmt_debug prints the value in full, so any difference in a parsed colour or size changes the
    // text.
    fmt_debug(out, s.def.fill_color);
    out += " size ";
    fmt_debug(out, s.def.size);
    out += " children ";
    fmt_debug_node_ids(out, s.def.children);
    out += " cues ";
    fmt_debug_node_ids(out, s.def.cues);
    out += " info ";
    owned_text(out, s.info);
    out += '\n';
    for (const Node& n : s.nodes) {
      out += "  node " + std::to_string(n.id) + " start " + std::to_string(n.start);
      // end and parent print - when absent, so an absent value and 0 stay distinct.
      out += " end " + (n.end ? std::to_string(*n.end) : std::string("-"));
      out += " parent " + (n.parent ? std::to_string(*n.parent) : std::string("-")) + " ";
      // The kind is printed with all its fields, so each property of a node takes part in the
      // comparison.
      fmt_debug(out, n.kind);
      out += '\n';
    }
  }
  // The scene starts take part too, so the readings must also agree on them.
  for (std::uint32_t start : a.scene_starts) out += "start " + std::to_string(start) + "\n";
  return out;
}

std::string outcome(const common::Result<std::shared_ptr<const Animation>>& r) {
  // **r goes through the Result and then the shared pointer. Success and failure give different
  // prefixes, so they never compare equal.
  return r.ok() ? "ok\n" + model_text(**r) : "error: " + r.error().message;
}

// The outcome of both readings, when they differ; empty when they agree.
std::string disagreement(std::string_view text) {
  // Both readings parse the same text; equal strings mean equal models or equal messages.
  std::string quick = outcome(parse_animation(text));
  std::string careful = outcome(parse_animation_carefully(text));
  if (quick == careful) return {};
  return "quick:   " + quick + "\ncareful: " + careful;
}

// Gives empty text when the file cannot be opened; the caller asserts non-empty, so a missing
// fixture fails rather than passing unread.
std::string read_fixture(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Shared scene definition; children [1] names the group that is the first of kNodes.
const std::string kScene =
    R"({"frames": 30, "fill_color": "#102030", "width": 640, "height": 360, "children": [1]})";

// Nodes of every kind and every value form, in the writer's order and out
// of it, with the keys the quick reading leaves to the careful one.
const std::vector<std::string> kNodes = {
    R"({"id": 1, "kind": "group", "z_level": 0, "x": {"values": [{"frame": 0, "value": 0, "tr": "S"}, {"frame": 12, "op": "hold"}, {"frame": 20, "value": {"fn": "+", "a": 1, "b": {"fn": "default_width", "node": 2}}, "tr": "L"}]}, "y": 0, "width": 640, "height": 360, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": {"kind": "column", "gap": 4, "align": 0.5, "reserve": false}, "children": [2, 3, 4, 5, 6, 10, 20, 30]})",
    R"({"id": 2, "kind": "rect", "z_level": 1, "x": 878.521, "y": 3.19249, "width": 13.1116, "height": 13.6511, "fill_color": "#2193e4", "stroke_color": "transparent", "stroke_width": 0, "alpha": 1})",
    R"({"id": 3, "kind": "rect", "z_level": 1, "x": -0, "y": 1e2, "width": 0.1, "height": 1E+2, "fill_color": "#ABC", "stroke_color": "RebeccaPurple", "stroke_width": 2.5e-3, "alpha": 0.30000000000000004})",
    // The same keys in another order, then the kind after some of them.
    R"j({"alpha": 1, "id": 4, "kind": "ellipse", "stroke_width": 9007199254740993, "height": 4e22, "width": 4e23, "y": 123456789012345678901234567890, "x": 1.7976931348623157e308, "z_level": 5e-324, "stroke_color": "", "fill_color": "rgb(10 20 30 / 50%)"})j",
    R"({"id": 5, "x": 2.2250738585072014e-308, "kind": "rect", "z_level": -9223372036854775808, "y": 18446744073709551615, "width": 1, "height": 1, "fill_color": "#FFAA00", "stroke_color": "#12345678", "stroke_width": {"expr": 3}, "alpha": [[{"frame": 0, "value": 1, "tr": "S"}]]})",
    R"({"id": 6, "kind": 1, "z_level": 0, "x": 0, "y": 0, "width": 1, "height": 1, "fill_color": "red", "stroke_color": "red", "stroke_width": 1, "alpha": 1})",
    R"({"id": 10, "kind": "text", "start": 3, "end": null, "z_level": 2, "x": 20, "y": {"expr": 5}, "fill_color": {"expr": "#1d3557"}, "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "DejaVu Sans", "font_size": 12, "font_weight": 700, "italic": false, "sh_language": null, "sh_theme": "InspiredGitHub", "children": [11, 12]})",
    R"({"id": 11, "kind": "t_group", "fill_color": "", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": {"expr": "DejaVu Sans"}, "font_size": 10, "font_weight": 400, "italic": {"expr": true}, "children": [13]})",
    R"({"id": 12, "kind": "t_span", "text": "Label \u00e9\ud83d\ude00 \"q\" \\ \n \u00b7 ·", "fill_color": "", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "DejaVu Sans", "font_size": 12, "font_weight": 400, "italic": false})",
    R"({"id": 13, "kind": "t_span", "end": 7, "text": "x", "fill_color": "", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "DejaVu Sans", "font_size": 12, "font_weight": 400, "italic": false, "extra": {"deep": [1, 2, {"a": null}]}, "note": "x"})",
    R"({"id": 20, "kind": "path", "z_level": 3, "crop_start": 0, "crop_end": 1, "fill_color": "", "stroke_color": "black", "stroke_width": 2, "alpha": 1, "children": [21, 22, 23, 24]})",
    R"({"id": 21, "kind": "move", "x": 0, "y": 0})",
    R"({"id": 22, "kind": "line", "\u0078": 5, "y": 5})",
    R"({"id": 23, "kind": "cubic", "x": 9, "y": 9, "c1_x": 1, "c1_y": 2, "c2_x": 3, "c2_y": {"fn": "path_x", "node": 20, "t": 0.5}})",
    R"({"id": 24, "kind": "close", "x": "ignored", "anything": [true, false, null]})",
    R"({"id": 30, "kind": "image", "z_level": 4, "x": 0, "y": 0, "width": 10, "height": 10, "alpha": 1, "path": "images/a.svg", "keep_aspect": {"expr": false}, "children": [31]})",
    R"({"id": 31, "kind": "layer", "z_level": 0, "x": 0, "y": 0, "width": 10, "height": 10, "alpha": 0.5, "layer_name": "Eyes"})",
    // A later node of the same id replaces the earlier one.
    R"({"id": 21, "kind": "move", "x": 1, "y": 1})",
};

std::string nodes_text(const std::vector<std::string>& nodes) {
  std::string out;
  // Each node after the first is preceded by a comma and a newline, so nodes sit on separate lines
  // of the document.
  for (std::size_t i = 0; i < nodes.size(); ++i) out += (i ? ",\n" : "") + nodes[i];
  return out;
}

// Both forms of the document: an array of elements (objects and arrays) and
// one element object.
const std::string kSceneOfNone =
    R"({"frames": 30, "fill_color": "#102030", "width": 640, "height": 360, "children": []})";
// A second scene whose one child is node 2; rich_document pairs it with a copy of kNodes[1].
const std::string kSceneOfRect =
    R"({"frames": 5, "fill_color": "", "width": 1, "height": 1, "children": [2], "name": "Second"})";

// Two scene elements: the object form with every node of kNodes and an info object holding mixed
// numbers, then the array form [scene, nodes, null].
std::string rich_document() {
  return "[{\"scene\": " + kScene + ", \"nodes\": [\n" + nodes_text(kNodes) +
         "\n], \"info\": {\"script\": \"a.qmpy\", \"n\": [1, -2, 2.5]}},\n [" + kSceneOfRect + ", [" +
         kNodes[1] + "], null]]";
}

// node may hold several nodes already joined; they are wrapped in the object form with kScene.
std::string one_node_document(const std::string& node) {
  return "{\"scene\": " + kScene + ", \"nodes\": [" + node + "]}";
}

TEST(AnimationReading, ValidDocumentsReadAlike) {
  const std::string rich = rich_document();
  ASSERT_EQ(parse_message(rich), "ok");
  EXPECT_EQ(disagreement(rich), "");
  // The same nodes in the single-object form, with no info.
  const std::string single = "{\"scene\": " + kScene + ", \"nodes\": [" + nodes_text(kNodes) + "]}";
  ASSERT_EQ(parse_message(single), "ok");
  EXPECT_EQ(disagreement(single), "");
  // Values nested to the depth limit, in a key the node does not read.
  const std::string deep = "{\"scene\": " + kSceneOfRect + ", \"nodes\": [" +
                           kNodes[1].substr(0, kNodes[1].size() - 1) +
                           ", \"deep\": " + std::string(124, '[') + std::string(124, ']') + "}]}";
  // The document object, the nodes array and the node add three levels to the 124 brackets. One
  // bracket more gives the recursion error checked in FaultsKeepTheirMessages.
  ASSERT_EQ(parse_message(deep), "ok");
  EXPECT_EQ(disagreement(deep), "");
  // A fixture file and the demo document; each must be non-empty, must read, and must read alike.
  for (const char* fixture :
       {QM_FIXTURES_DIR "/example_animation.json", QM_SOURCE_DIR "/examples/demo/demo.json"}) {
    const std::string text = read_fixture(fixture);
    ASSERT_FALSE(text.empty()) << fixture;
    ASSERT_EQ(parse_message(text), "ok") << fixture;
    EXPECT_EQ(disagreement(text), "") << fixture;
  }
}

// Nodes of one kind one after another, in the same order and spacing (the
// text between values that the reading guesses from the node before) and
// then in others: another order, other spaces, a key more or less, the
// kind before the id, an escaped key of the same text. (Repeated and
// missing keys after such runs are among the faults below.)
TEST(AnimationReading, NodesOfAKindInChangingOrdersReadAlike) {
  // After the first two, each node differs from the usual form in one way. They swap x and y, drop
  // or add a space around a colon, add an unread key, or move alpha as an expression before
  // stroke_width. Others use another kind, put kind before id, escape a key, add a space after the
  // brace, drop a space after the comma, or add start and end. The last node is plain again, for
  // reading after those changes.
  const std::vector<std::string> rects = {
      R"({"id": 2, "kind": "rect", "z_level": 0, "x": 1, "y": 2, "width": 3, "height": 4, "fill_color": "#102030", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 3, "kind": "rect", "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 4, "kind": "rect", "z_level": 0, "y": 6, "x": 5, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 5, "kind": "rect", "z_level": 0, "x": 5, "y":6, "width" : 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 6, "kind": "rect", "z_level": 0, "x": 5, "extra": 1, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 7, "kind": "rect", "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "alpha": {"expr": 0.5}, "stroke_width": 1})",
      R"({"id": 8, "kind": "ellipse", "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"kind": "rect", "id": 9, "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 10, "kind": "rect", "z_level": 0, "\u0078": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({ "id": 12, "kind": "rect", "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 13,"kind": "rect", "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 15, "kind": "rect", "start": 2, "end": 9, "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      R"({"id": 16, "kind": "rect", "z_level": 0, "x": 5, "y": 6, "width": 7, "height": 8, "fill_color": "#405060", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
  };
  // Each node after every run of the ones before it, so that each meets
  // the guesses that any of them left.
  for (std::size_t last = 0; last < rects.size(); ++last) {
    // Every contiguous run from first to last is read: 13 nodes give 91 documents. Each node then
    // follows every run of its predecessors.
    for (std::size_t first = 0; first <= last; ++first) {
      std::vector<std::string> nodes(rects.begin() + static_cast<std::ptrdiff_t>(first),
                                     rects.begin() + static_cast<std::ptrdiff_t>(last) + 1);
      // kSceneOfNone has no children, so the nodes need no links to the scene.
      const std::string text = "{\"scene\": " + kSceneOfNone + ", \"nodes\": [" + nodes_text(nodes) + "]}";
      ASSERT_EQ(parse_message(text), "ok") << text;
      EXPECT_EQ(disagreement(text), "") << text;
    }
  }
}

// A document and the exact outcome parse_message must give for it: ok or the full error text.
struct Case {
  std::string text;
  std::string message;
};

// The keys of a rectangle after its id, and the whole node.
const std::string kRect =
    R"("kind": "rect", "z_level": 0, "x": 1, "y": 2, "width": 3, "height": 4, "fill_color": "red", "stroke_color": "", "stroke_width": 1, "alpha": 1)";
// A valid rectangle with id 1; most cases below edit this text or add to it.
const std::string kRectNode = "{\"id\": 1, " + kRect + "}";

// `text` with its first `from` made `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // from must occur in text; only the first match changes, which matters for strings such as "red"
  // that may appear more than once.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Documents in uncommon forms and with faults, each with the outcome that
// the reading gave before it was made quick: the same message, at the same
// place.
TEST(AnimationReading, FaultsKeepTheirMessages) {
  // doc is cut at various lengths by the last cases, so the EOF messages give the column where
  // each cut ends.
  const std::string doc = one_node_document(kRectNode);
  // The first cases read ok in uncommon forms: keys in reverse order, a skipped key with nested
  // values, escapes inside values, and nesting at the limit. The rest each fail at a known step,
  // with the column where the fault is detected. The messages name the kind of failure: duplicate
  // or missing keys, unknown kinds, type and range faults, number and escape syntax, stray
  // characters, and truncation inside a string, list or object.
  const Case cases[] = {
      {one_node_document(
           R"({"alpha": 1, "stroke_width": 1, "stroke_color": "", "fill_color": "red", "height": 4, "width": 3, "y": 2, "x": 1, "z_level": 0, "kind": "rect", "id": 1})"),
       "ok"},
      {one_node_document("{\"id\": 1, " + kRect + R"(, "zz": {"a": [1, {"b": null}]}})"), "ok"},
      {one_node_document(
           R"({"id": 1, "kind": "text", "z_level": 0, "x": 0, "y": 0, "fill_color": "\u0072ed", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": "Deja\u0056u \"Sans\"\n\ud83d\ude00", "font_size": 1, "font_weight": 1, "italic": false})"),
       "ok"},
      {one_node_document("{\"id\": 1, " + kRect + ", \"deep\": " + std::string(124, '[') +
                         std::string(124, ']') + "}"),
       "ok"},
      {one_node_document("{\"id\": 1, " + kRect + ", \"deep\": " + std::string(125, '[') +
                         std::string(125, ']') + "}"),
       "recursion limit exceeded at line 1 column 393"},
      {one_node_document("{\"id\": 1, " + kRect + ", \"x\": 5}"), "duplicate field `x` at line 1 column 267"},
      {one_node_document("{\"id\": 1, \"id\": 1, " + kRect + "}"),
       "duplicate field `id` at line 1 column 121"},
      {one_node_document(kRectNode + ", " + kRectNode + ", {\"id\": 1, " + kRect + ", \"y\": 5}"),
       "duplicate field `y` at line 1 column 575"},
      {one_node_document(replaced(kRectNode, ", \"alpha\": 1", "")),
       "missing field `alpha` at line 1 column 247"},
      {one_node_document(R"({"id": 1, "x": 1})"), "missing field `kind` at line 1 column 124"},
      {one_node_document("{" + kRect + "}"), "missing field `id` at line 1 column 250"},
      {one_node_document(R"({"id": 1, "kind": "triangle", "x": 1})"),
       "unknown variant `triangle`, expected one of `group`, `rect`, `ellipse`, `path`, `text`, `t_group`, "
       "`t_span`, `move`, `line`, `cubic`, `close`, `image`, `layer` at line 1 column 144"},
      {one_node_document(R"({"id": 1, "kind": 13})"),
       "invalid value: integer `13`, expected variant index 0 <= i < 13 at line 1 column 128"},
      {one_node_document(replaced(kRectNode, "\"y\": 2", "\"y\": true")),
       "data did not match any variant of untagged enum Expr at line 1 column 262"},
      {one_node_document("{\"id\": \"1\", " + kRect + "}"),
       "invalid type: string \"1\", expected u32 at line 1 column 117"},
      {one_node_document(replaced(kRectNode, "\"red\"", "\"nonsense\"")),
       "data did not match any variant of untagged enum Expr at line 1 column 264"},
      {one_node_document(replaced(kRectNode, "\"x\": 1", "\"x\": 1e400")),
       "number out of range at line 1 column 157"},
      {one_node_document("{\"id\": 4294967296, " + kRect + "}"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 124"},
      {one_node_document("{\"id\": -1, " + kRect + "}"),
       "invalid value: integer `-1`, expected u32 at line 1 column 116"},
      {one_node_document("{\"id\": 1.5, " + kRect + "}"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 117"},
      {one_node_document(replaced(kRectNode, "\"x\": 1", "\"x\": 01")),
       "invalid number at line 1 column 154"},
      {one_node_document("{\"id\": 1, " + kRect + ", \"\\q\": 1}"), "invalid escape at line 1 column 263"},
      {one_node_document("{\"id\": 1, " + kRect + ", \"a\": \"\\udc00\"}"),
       "lone leading surrogate in hex escape at line 1 column 272"},
      {one_node_document("{\"id\": 1, " + kRect + ", \"a\": \"\x01\"}"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 267"},
      {one_node_document("{\"id\": 1, " + kRect + ",}"), "trailing comma at line 1 column 260"},
      {one_node_document("{\"id\" 1, " + kRect + "}"), "expected `:` at line 1 column 114"},
      {one_node_document("{\"id\": 1, \"end\": \"x\", " + kRect + "}"),
       "invalid type: string \"x\", expected u32 at line 1 column 127"},
      {one_node_document(
           R"({"id": 1, "kind": "group", "x": 0, "y": 0, "width": 1, "height": 1, "alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": {"kind": "grid"}})"),
       "unknown variant `grid`, expected one of `center`, `column`, `row` at line 1 column 351"},
      {one_node_document(replaced(kRectNode, "\"x\": 1", R"("x": {"values": [{"frame": 0}]})")),
       "data did not match any variant of untagged enum Expr at line 1 column 284"},
      {one_node_document(R"({"id": 1, "kind": "group", "children": [1, -1]})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 154"},
      {doc.substr(0, doc.size() / 4), "EOF while parsing a string at line 1 column 65"},
      {doc.substr(0, doc.size() / 2), "EOF while parsing a string at line 1 column 130"},
      {doc.substr(0, doc.size() - 30), "EOF while parsing a string at line 1 column 231"},
      {doc.substr(0, doc.size() - 2), "EOF while parsing a list at line 1 column 259"},
      {doc.substr(0, doc.size() - 1), "EOF while parsing an object at line 1 column 260"},
  };
  for (const Case& c : cases) {
    // The exact message is checked first, then that the quick reading reproduces it.
    EXPECT_EQ(parse_message(c.text), c.message) << c.text;
    EXPECT_EQ(disagreement(c.text), "") << c.text;
  }
}

TEST(AnimationReading, EveryFaultOfANodeReadsAlike) {
  const std::string& rect = kRect;
  const std::string& ok = kRectNode;
  // The unedited node reads, so each entry below fails because of its own change.
  ASSERT_EQ(parse_message(one_node_document(ok)), "ok");
  // Each entry breaks one rule. The faults include repeated, missing or wrongly typed keys, ids
  // out of the u32 range, and unknown kinds. Others are values of the wrong form, numbers out of
  // range, and syntax faults in keys and strings. Still others are bad escapes and surrogates, a
  // byte that is not UTF-8, nesting past the limit, and text cut off mid-node.
  const std::vector<std::string> faults = {
      "{\"id\": 1, " + rect + ", \"x\": 5}",
      "{\"id\": 1, " + rect + ", \"kind\": \"rect\"}",
      "{\"id\": 1, \"id\": 2, " + rect + "}",
      "{\"id\": -1, " + rect + "}",
      "{\"id\": 1.5, " + rect + "}",
      "{\"id\": 4294967296, " + rect + "}",
      "{\"id\": \"1\", " + rect + "}",
      "{" + rect + "}",
      "{\"id\": 1, \"start\": null, " + rect + "}",
      "{\"id\": 1, \"start\": 1, \"start\": 2, " + rect + "}",
      "{\"id\": 1, \"end\": \"x\", " + rect + "}",
      "{\"id\": 1, \"end\": 2, \"end\": null, " + rect + "}",
      R"({"id": 1, "kind": "nope", "x": 1})",
      R"({"id": 1, "kind": 13, "x": 1})",
      R"({"id": 1, "kind": null})",
      R"({"id": 1, "x": 1, "y": 2})",
      R"({"id": 1, "kind": "rect", "z_level": 0, "x": 1, "y": 2, "width": 3, "height": 4, "fill_color": "red", "stroke_color": "", "stroke_width": 1})",
      R"({"id": 1, "kind": "rect", "z_level": 0, "x": "str", "y": true, "width": null, "height": [1, 2], "fill_color": "nonsense", "stroke_color": 5, "stroke_width": {}, "alpha": {"values": [{"frame": 0}]}})",
      R"({"id": 1, "kind": "rect", "z_level": 0, "x": 1, "y": 2, "width": 3, "height": 4, "fill_color": "nonsense", "stroke_color": "", "stroke_width": 1, "alpha": 1, "x": 2})",
      R"({"id": 1, "kind": "rect", "z_level": 0, "x": 1e400, "y": 2, "width": 3, "height": 4, "fill_color": "red", "stroke_color": "", "stroke_width": 1, "alpha": 1})",
      "{\"id\": 1, " + rect + ", \"extra\": -1e400}",
      "{\"id\": 1, " + rect + ", \"extra\": 100e777777777777777777777777777}",
      "{\"id\": 1, " + rect + ", \"x\": 01}",
      "{\"id\": 1, " + rect + ", }",
      "{\"id\": 1, " + rect + " \"more\": 1}",
      "{\"id\" 1, " + rect + "}",
      "{\"id\": 1, " + rect + ", \"\\q\": 1}",
      "{\"id\": 1, " + rect + ", \"a\": \"\\q\"}",
      "{\"id\": 1, " + rect + ", \"a\": \"\x01\"}",
      "{\"id\": 1, " + rect + ", \"a\": \"\xff\"}",
      "{\"id\": 1, " + rect + ", \"a\": \"\\ud800\"}",
      "{\"id\": 1, " + rect + ", \"a\": \"\\udc00\"}",
      "{\"id\": 1, " + rect + ", \"a\": \"\\ud800\\u0041\"}",
      "{\"id\": 1, " + rect + ", \"a\": \"\\u12",
      "{\"id\": 1, " + rect + ", \"a\": " + std::string(125, '[') + std::string(125, ']') + "}",
      "{\"id\": 1, " + rect + ", \"x\": " + std::string(125, '[') + std::string(125, ']') + "}",
      "{\"id\": 1, " + rect + ", \"a\": nul}",
      "{\"id\": 1, " + rect + ", \"a\": tru}",
      "{\"id\": 1, " + rect + ", \"a\": -}",
      "{\"id\": 1, " + rect,
      "{\"id\": 1, " + rect + ", \"a\"",
      "{\"id\": 1, \"kind\": \"layer\", \"z_level\": 0, \"alpha\": 1, \"layer_name\": 5, \"x\": 0, \"y\": 0, "
      "\"width\": 1, \"height\": 1}",
      "{\"id\": 1, \"kind\": \"text\", \"z_level\": 0, \"x\": 0, \"y\": 0, \"sh_language\": 3, "
      "\"fill_color\": \"\", "
      "\"stroke_color\": \"\", \"stroke_width\": 0, \"alpha\": 1, \"font\": \"a\", \"font_size\": 1, "
      "\"font_weight\": 1, \"italic\": false}",
      "{\"id\": 1, \"kind\": \"group\", \"children\": [1, -1]}",
  };
  for (const std::string& node : faults) {
    const std::string text = one_node_document(node);
    // Each fault must fail; agreement alone would also hold if both readings wrongly accepted it.
    EXPECT_NE(parse_message(text), "ok") << text;
    EXPECT_EQ(disagreement(text), "") << text;
    // The same node after nodes that taught the reading their order.
    const std::string later = one_node_document(ok + ", " + ok + ", " + node);
    EXPECT_EQ(disagreement(later), "") << later;
  }
}

// Every document one edit away from a valid one: cut short at each byte, or
// with a byte replaced or removed.
TEST(AnimationReading, EditsOfAValidDocumentReadAlike) {
  // A small array-form document: the two rectangles, a move, a line with an escaped key, and a
  // close with ignored keys.
  const std::string base = "[{\"scene\": " + kSceneOfRect + ", \"nodes\": [" + kNodes[1] + ",\n" + kNodes[2] +
                           ",\n" + kNodes[11] + ",\n" + kNodes[12] + ",\n" + kNodes[14] + "]}]";
  ASSERT_EQ(parse_message(base), "ok");
  const std::vector<std::string> edits = qm_test::one_edit_away(base, "\",}]:0x\\ -e.{[n\x7f");
  for (const std::string& text : edits) {
    // ASSERT stops at the first disagreement, so one faulty path does not report thousands of
    // failures.
    ASSERT_EQ(disagreement(text), "") << text;
  }
  // The count keeps the loop from passing when one_edit_away gives few or no documents.
  EXPECT_GT(edits.size(), 10000u);
}

}  // namespace
}  // namespace engine::test
