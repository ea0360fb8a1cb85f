// Node objects: identifiers and visibility frames, the thirteen kinds with
// their own keys and records, and the order in which faults are reported.

#include <gtest/gtest.h>

#include "test_util.hpp"

namespace engine::test {
namespace {

// Paint keys that rect, ellipse and path need. kText extends them with the font keys that the
// three text kinds need.
constexpr const char* kStyle = R"("fill_color": "red", "stroke_color": "", "stroke_width": 1, "alpha": 1)";
constexpr const char* kText =
    R"("fill_color": "red", "stroke_color": "", "stroke_width": 1, "alpha": 1, "font": "Sans", "font_size": 12, "font_weight": 400, "italic": false)";
// Position and size keys shared by group, rect, ellipse, image and layer.
constexpr const char* kBox = R"("x": 1, "y": 2, "width": 3, "height": 4)";
// Every key a group needs besides the box and the layout. The tests add layout separately so that
// its absence and its forms can be checked.
constexpr const char* kGroupOwn =
    R"("alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 10, "clip_h": 10)";

// Joins key-value fragments into one object with ", " between them. The separator goes in once s
// holds more than the opening brace, so the fragments a: 1 and b: 2 give {a: 1, b: 2}. Fragments
// must carry no braces of their own.
std::string with(std::initializer_list<std::string_view> parts) {
  std::string s = "{";
  for (std::string_view p : parts) {
    if (s.size() > 1) s += ", ";
    s += p;
  }
  return s + "}";
}

// The first node of a one-scene document, read: its kind's debug text, or
// the reader's message without its position.
const Node* first_node(const Animation& a) {
  // Picks the node with the lowest id rather than the first one stored, so helper nodes listed
  // with it never win. It returns null only if scene 0 has no nodes, and scene 0 must exist.
  const Node* best = nullptr;
  for (const Node& n : a.scenes[0].nodes) {
    if (!best || n.id < best->id) best = &n;
  }
  return best;
}
// doc wraps the node into a document. On failure the message is stripped of its position, so cases
// can compare it regardless of where the node sits in the document.
std::string kind_of(const std::string& node) {
  auto r = parse_animation(doc(node));
  if (!r.ok()) return without_position(r.error().message);
  return to_debug(first_node(**r)->kind);
}

struct Case {
  std::string node;
  std::string expected;  // start of the kind's debug text, or the message
};

// Each kind is given all its required keys, and only the start of its debug text is compared.
// "kind": 1 picks rect because integer tags index the variant list in the order group, rect,
// ellipse and so on. close ignores keys it does not have, even an x of the wrong type or a null
// children.
TEST(Nodes, EveryKindReads) {
  const Case cases[] = {
      {with({R"("id": 1, "kind": "group")", kBox, kGroupOwn, R"("layout": {"kind": "center"})"}),
       "Group { position: Position { x: AttrExpr(Const(1.0)), y: AttrExpr(Const(2.0)) }, size: Size { width: "
       "AttrExpr(Const(3.0)), height: AttrExpr(Const(4.0)) }, alpha: AttrExpr(Const(1.0))"},
      {with({R"("id": 1, "kind": "rect", "z_level": 2)", kBox, kStyle}), "Rect { position: Position"},
      {with({R"("id": 1, "kind": "ellipse", "z_level": 2)", kBox, kStyle}), "Ellipse { position: Position"},
      {with({R"("id": 1, "kind": "path", "z_level": 0, "crop_start": 0, "crop_end": 1)", kStyle}),
       "Path { style: Style { fill_color: AttrExpr(Const(Color(Color(Color { r: 1.0, g: 0.0, b: 0.0, a: 1.0 "
       "}))))"},
      {with({R"("id": 1, "kind": "text", "x": 0, "y": 0, "z_level": 0)", kText}),
       "Text { position: Position"},
      {with({R"("id": 1, "kind": "t_group")", kText}), "TextGroup { text_style: TextStyle { style: Style"},
      {with({R"("id": 1, "kind": "t_span", "text": "hi")", kText}), "TextSpan { text_style: TextStyle"},
      {R"({"id": 1, "kind": "move", "x": 10, "y": 2.5})",
       "Move { position: Position { x: AttrExpr(Const(10.0)), y: AttrExpr(Const(2.5)) } }"},
      {R"({"id": 1, "kind": "line", "x": 1, "y": 2})", "Line { position: Position"},
      {R"({"id": 1, "kind": "cubic", "x": 1, "y": 2, "c1_x": 3, "c1_y": 4, "c2_x": 5, "c2_y": 6})",
       "Cubic { position: Position { x: AttrExpr(Const(1.0)), y: AttrExpr(Const(2.0)) }, c1_x: "
       "AttrExpr(Const(3.0)), "
       "c1_y: AttrExpr(Const(4.0)), c2_x: AttrExpr(Const(5.0)), c2_y: AttrExpr(Const(6.0)) }"},
      {R"({"id": 1, "kind": "close"})", "Close"},
      {with({R"("id": 1, "kind": "image", "z_level": 0, "alpha": 1, "path": "a.png", "keep_aspect": true)",
             kBox}),
       "Image { position: Position"},
      {with({R"("id": 1, "kind": "layer", "z_level": 0, "alpha": 1, "layer_name": "Eyes")", kBox}),
       "Layer { position: Position"},
      // Tags by index, keys anywhere around "kind".
      {with({R"("z_level": 2, "id": 1)", kBox, R"("kind": 1)", kStyle}), "Rect { position: Position"},
      {R"({"kind": "close", "id": 1, "x": "whatever", "children": null, "kind2": 1})", "Close"},
  };
  // substr returns the whole string when got is shorter than the expectation, so a short result
  // fails instead of matching a prefix of nothing.
  for (const Case& c : cases) {
    std::string got = kind_of(c.node);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.node;
  }
}

// The cases expose the reading order. id is required before kind is looked at, so an unknown kind
// without an id reports the id. Integer kinds must be below 13. A kind of "nope" followed by
// "close" reports the unknown variant, while two valid tags report a duplicate.
TEST(Nodes, FaultsAndTheirOrder) {
  const std::string rect = with({R"("kind": "rect", "z_level": 2)", kBox, kStyle});
  // Puts id and extra ahead of the rect's own keys, after cutting the braces off rect with
  // substr(1, size - 2). A key in extra that the rect also has thus comes first, and the rect's
  // own copy is what gets reported as the repeat.
  auto rect_with = [&](std::string_view extra) {
    return with({R"("id": 1)", extra, rect.substr(1, rect.size() - 2)});
  };
  // A key foreign to the kind, such as font on a rect, is skipped even when repeated, whereas a
  // repeated key of the kind's own is a fault.
  const Case cases[] = {
      {R"({"kind": "close"})", "missing field `id`"},
      {R"({"kind": "nope"})", "missing field `id`"},
      {R"({"id": 1})", "missing field `kind`"},
      {R"({"id": 1, "id": 2, "kind": "close"})", "duplicate field `id`"},
      {R"({"id": "1", "kind": "close"})", R"(invalid type: string "1", expected u32)"},
      {R"({"id": 1, "start": null, "kind": "close"})", "invalid type: null, expected u32"},
      {R"({"id": 1, "start": -1, "kind": "close"})", "invalid value: integer `-1`, expected u32"},
      {R"({"id": 1, "start": 1, "start": 1, "kind": "close"})", "duplicate field `start`"},
      {R"({"id": 1, "end": null, "end": 1, "kind": "close"})", "duplicate field `end`"},
      {R"({"id": 1, "end": 2.5, "kind": "close"})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"id": 1, "kind": 13})", "invalid value: integer `13`, expected variant index 0 <= i < 13"},
      {R"({"id": 1, "kind": -1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"id": 1, "kind": true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"id": 1, "kind": "Rect"})",
       "unknown variant `Rect`, expected one of `group`, `rect`, `ellipse`, `path`, `text`, `t_group`, "
       "`t_span`, "
       "`move`, `line`, `cubic`, `close`, `image`, `layer`"},
      {R"({"id": 1, "kind": "t-span"})",
       "unknown variant `t-span`, expected one of `group`, `rect`, `ellipse`, `path`, `text`, `t_group`, "
       "`t_span`, "
       "`move`, `line`, `cubic`, `close`, `image`, `layer`"},
      // The tag is decoded at its first occurrence.
      {R"({"id": 1, "kind": "nope", "kind": "close"})",
       "unknown variant `nope`, expected one of `group`, `rect`, `ellipse`, `path`, `text`, `t_group`, "
       "`t_span`, "
       "`move`, `line`, `cubic`, `close`, `image`, `layer`"},
      {R"({"id": 1, "kind": "close", "kind": "close"})", "duplicate field `kind`"},
      {with({R"("id": 1, "kind": "rect")", kBox, kStyle}), "missing field `z_level`"},
      {rect_with(R"("x": 5)"), "duplicate field `x`"},
      {rect_with(R"("font": 5, "font": 6)"), "Rect"},
      {rect_with(R"("fill_color": "blue")"), "duplicate field `fill_color`"},
      // A value is read at its key's first occurrence, before a repeat is seen.
      {rect_with(R"("fill_color": "nonsense")"), "data did not match any variant of untagged enum Expr"},
      {with({R"("id": 1, "kind": "rect", "z_level": 2, "fill_color": "nonsense")", kBox,
             R"("stroke_color": "", "stroke_width": 1, "alpha": 1)"}),
       "data did not match any variant of untagged enum Expr"},
      {R"({"id": 1, "kind": "t_span", "fill_color": ""})", "missing field `text`"},
      {R"({"id": 1, "kind": "path", "z_level": 0, "crop_start": 0})", "missing field `crop_end`"},
      {R"({"id": 1, "kind": "text", "z_level": 0})", "missing field `x`"},
      {R"({"id": 1, "kind": "text", "z_level": 0, "x": 0, "y": 0, "fill_color": ""})",
       "missing field `font`"},
      {with(
           {R"("id": 1, "kind": "text", "z_level": 0, "x": 0, "y": 0, "font": "Sans", "font_size": 12, "font_weight": 400, "italic": false)"}),
       "missing field `fill_color`"},
      {R"({"id": 1, "kind": "path", "children": null})", "invalid type: null, expected a sequence"},
      {R"({"id": 1, "kind": "path", "children": [1, -2]})", "invalid value: integer `-2`, expected u32"},
      {with({R"("id": 1, "kind": "layer", "z_level": 0, "alpha": 1, "layer_name": null)", kBox}),
       "invalid type: null, expected a string"},
      {with({R"("id": 1, "kind": "layer", "z_level": 0, "alpha": 1)", kBox}), "missing field `layer_name`"},
      {with({R"("id": 1, "kind": "text", "z_level": 0, "x": 0, "y": 0, "sh_language": 3)", kText}),
       "invalid type: integer `3`, expected a string"},
      {with({R"("id": 1, "kind": "image", "z_level": 0, "alpha": 1, "path": "a.png", "keep_aspect": 1)",
             kBox}),
       "data did not match any variant of untagged enum Expr"},
  };
  for (const Case& c : cases) {
    std::string got = kind_of(c.node);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.node;
  }
}

// Optional keys read as absent when null or left out: end null gives no end, start defaults to 0,
// and sh_language null is empty while sh_theme keeps its string. Children keep duplicates in their
// order, and an end before the start (3, then 2) is accepted as read.
TEST(Nodes, FramesChildrenAndOptionalKeys) {
  auto r = parse_animation(
      doc(with({R"("id": 1, "kind": "text", "z_level": 0, "x": 0, "y": 0, "end": null)",
                R"("sh_theme": "InspiredGitHub", "sh_language": null, "children": [4, 4])", kText}) +
          ", " + R"({"id": 4, "kind": "close"})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Node& n = *first_node(**r);
  EXPECT_EQ(n.start, 0u);
  EXPECT_FALSE(n.end);
  const auto& text = *n.kind.get_if<kind::Text>();
  EXPECT_FALSE(text.sh_language);
  ASSERT_TRUE(text.sh_theme);
  EXPECT_EQ(*text.sh_theme, "InspiredGitHub");
  EXPECT_EQ(text.children, (std::vector<NodeId>{4, 4}));

  auto r2 = parse_animation(doc(R"({"id": 7, "kind": "close", "start": 3, "end": 2})"));
  ASSERT_TRUE(r2.ok()) << r2.error().message;
  const Node& c = *first_node(**r2);
  EXPECT_EQ(c.start, 3u);
  EXPECT_EQ(c.end, std::optional<FrameId>(2));
  // children() of a close is empty.
  EXPECT_TRUE(c.kind.children().empty());
}

// group_with appends extra after the group's own keys, so a repeated alpha is reported as a
// duplicate, while a repeated foreign key such as font is skipped. A layout comes as a tagged
// object or as an array of the tag followed by gap, align and reserve.
TEST(Groups, LayoutsAndTheirFaults) {
  const std::string group = with({R"("id": 1, "kind": "group")", kBox, kGroupOwn});
  auto group_with = [&](std::string_view extra) {
    return group.substr(0, group.size() - 1) + ", " + std::string(extra) + "}";
  };
  // Array layouts take the tag and then exactly gap, align and reserve, so column with two values
  // or row with four fails on length, and center takes nothing after its tag. An empty object or
  // an empty array reports a missing kind, and integer tags must be below 3.
  const Case cases[] = {
      {group_with(R"("layout": {"kind": "center"})"), "Group {"},
      {group, "missing field `layout`"},
      {group_with(R"("layout": null)"), "invalid type: null, expected internally tagged enum Layout"},
      {group_with(R"("layout": "center")"),
       R"(invalid type: string "center", expected internally tagged enum Layout)"},
      {group_with(R"("layout": {"kind": "center"}, "alpha": 1)"), "duplicate field `alpha`"},
      {group_with(R"("layout": {"kind": "center"}, "font": 1, "font": 2)"), "Group {"},
      {group_with(R"("layout": {})"), "missing field `kind`"},
      {group_with(R"("layout": [])"), "missing field `kind`"},
      {group_with(R"("layout": {"kind": "center", "kind": "row"})"), "duplicate field `kind`"},
      // The tag is decoded only once the object holds exactly one.
      {group_with(R"("layout": {"kind": "grid", "kind": "row"})"), "duplicate field `kind`"},
      {group_with(R"("layout": {"kind": 3})"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {group_with(R"("layout": {"kind": -1})"), "invalid type: integer `-1`, expected variant identifier"},
      {group_with(R"("layout": {"kind": "Row"})"),
       "unknown variant `Row`, expected one of `center`, `column`, `row`"},
      {group_with(R"("layout": {"kind": "grid"})"),
       "unknown variant `grid`, expected one of `center`, `column`, `row`"},
      {group_with(R"("layout": {"kind": "row", "gap": 4, "align": 0.5})"), "missing field `reserve`"},
      {group_with(R"("layout": {"kind": "row", "gap": 4, "align": 0.5, "reserve": 1})"),
       "invalid type: integer `1`, expected a boolean"},
      {group_with(R"("layout": {"kind": "row", "gap": 4, "gap": 4, "align": 0.5, "reserve": true})"),
       "duplicate field `gap`"},
      {group_with(R"("layout": ["column", 10, 0.5])"),
       "invalid length 2, expected struct variant Layout::Column with 3 elements"},
      {group_with(R"("layout": ["row", 10, 0.5, true, 4])"),
       "invalid length 4, expected struct variant Layout::Row with 3 elements"},
      {group_with(R"("layout": ["center", 1])"), "invalid length 1, expected 0 elements in sequence"},
      {group_with(R"("layout": {"kind": "column", "gap": "wide", "align": 0, "reserve": true})"),
       "data did not match any variant of untagged enum Expr"},
  };
  for (const Case& c : cases) {
    std::string got = kind_of(c.node);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.node;
  }

  // Own keys are reported before records, in declaration order.
  std::string no_rotation_clip_h = with(
      {R"("id": 1, "kind": "group", "layout": {"kind": "center"})", kBox,
       R"("alpha": 1, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 10)"});
  // Both rotation and clip_h are missing here, and only rotation is named.
  EXPECT_EQ(kind_of(no_rotation_clip_h), "missing field `rotation`");
  std::string no_alpha_x = with(
      {R"("id": 1, "kind": "group", "layout": {"kind": "center"}, "y": 0, "width": 1, "height": 1)",
       R"("rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0, "clip_x": 0, "clip_y": 0, "clip_w": 10, "clip_h": 1)"});
  // Both the box's x and alpha are missing here; alpha is named, since x belongs to a record.
  EXPECT_EQ(kind_of(no_alpha_x), "missing field `alpha`");
}

// A layout read on its own: center ignores a gap it does not use, integer tag 2 is row in the
// order center, column, row, and object keys may come in any order. gap and align take full
// expressions such as a keyframe table or the * call, printed as Mul.
TEST(Groups, LayoutForms) {
  auto layout = [](std::string_view j) { return read_as(j, deserialize_layout); };
  EXPECT_EQ(layout(R"({"kind": "center", "gap": 5})"), "Center");
  EXPECT_EQ(layout(R"(["center"])"), "Center");
  EXPECT_EQ(layout(R"({"kind": 2, "gap": 4, "align": 0.5, "reserve": false})"),
            "Row { gap: AttrExpr(Const(4.0)), align: AttrExpr(Const(0.5)), reserve: false }");
  EXPECT_EQ(layout(R"(["column", 10, 0.5, true])"),
            "Column { gap: AttrExpr(Const(10.0)), align: AttrExpr(Const(0.5)), reserve: true }");
  EXPECT_EQ(
      layout(R"({"align": {"fn": "*", "a": 1, "b": 0.5}, "kind": "column", "reserve": false,
                       "gap": {"values": [[0, 0, "S"], [10, 20, "L"]]}})"),
      "Column { gap: AttrExpr(AnimValue(AnimatedValue { values: {FrameId(0): KeyFrame(KeyFrame { value: "
      "Const(0.0), tr: Step }), FrameId(10): KeyFrame(KeyFrame { value: Const(20.0), tr: Linear })} })), "
      "align: "
      "AttrExpr(Call(Mul(FloatParamsPair { a: Const(1.0), b: Const(0.5) }))), reserve: false }");
  // A group with an array layout and no children key parses, and its children list is then empty.
  auto r =
      parse_animation(doc(with({R"("id": 1, "kind": "group")", kBox, kGroupOwn, R"("layout": ["center"])"})));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(first_node(**r)->kind.get_if<kind::Group>()->children.empty());
}

}  // namespace
}  // namespace engine::test
