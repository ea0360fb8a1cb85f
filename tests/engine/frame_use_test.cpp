#include "engine/frame_use.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A text node `id` (start and end frames as given, "" for none) in the
// highlighting language `language` ("" for none).
std::string text_node(int id, const std::string& language, const std::string& start_end = "") {
  const std::string style = R"("fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1,
    "font": "sans-serif", "font_size": 10, "font_weight": 400, "italic": false)";
  return R"({"id": )" + std::to_string(id) + R"(, "kind": "text", "x": 0, "y": 0, "z_level": 0, )" +
         (language.empty() ? "" : R"("sh_language": ")" + language + R"(", )") + start_end + style +
         R"(, "children": []})";
}

std::string scene(int frames, const std::string& children, const std::vector<std::string>& nodes) {
  std::string list;
  for (const auto& n : nodes) list += (list.empty() ? "" : ", ") + n;
  return R"({"scene": {"frames": )" + std::to_string(frames) +
         R"(, "fill_color": "white", "width": 10, "height": 10, "children": [)" + children +
         R"(]}, "nodes": [)" + list + "]}";
}

std::string group_node(int id, const std::string& children, const std::string& start_end = "") {
  return R"({"id": )" + std::to_string(id) +
         R"(, "kind": "group", "x": 0, "y": 0, "width": 1, "height": 1, )" + start_end +
         R"("alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0,
    "clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": {"kind": "center"}, "children": [)" +
         children + "]}";
}

std::string image_node(int id, const std::string& path, const std::string& start_end = "") {
  return R"({"id": )" + std::to_string(id) +
         R"(, "kind": "image", "x": 0, "y": 0, "width": 4, "height": 4, )" + start_end +
         R"("z_level": 0, "alpha": 1, "path": )" + path + R"(, "keep_aspect": true, "children": []})";
}

// What the first frame of a batch render will draw with, from the nodes
// shown at that frame: their own start and end, in the scene that holds the
// frame.
TEST(FrameUse, TheTextNodesShownAtTheFrame) {
  const std::string rect =
      R"({"id": 9, "kind": "rect", "x": 0, "y": 0, "width": 1, "height": 1, "z_level": 0, "fill_color": "red",
          "stroke_color": "", "stroke_width": 0, "alpha": 1})";
  const std::string animation = "[" +
                                scene(10, "1, 2, 3, 4, 9",
                                      {text_node(1, "py"), text_node(2, "cpp", R"("start": 5, )"),
                                       text_node(3, "py", R"("end": 3, )"), text_node(4, ""), rect}) +
                                "," + scene(10, "9", {rect}) + "," +
                                scene(10, "5", {text_node(5, "rs", R"("start": 2, "end": 4, )")}) + "]";
  auto parsed = engine::parse_animation(animation);
  ASSERT_TRUE(parsed) << parsed.error().message;
  struct Case {
    std::uint32_t frame;
    bool text;
    std::vector<std::string> languages;
    std::size_t drawn;
  };
  const std::vector<Case> cases = {
      {0, true, {"py"}, 4},         // node 2 not yet started; 1 and 3 both py
      {3, true, {"py"}, 3},         // node 3 has ended
      {5, true, {"cpp", "py"}, 4},  // node 2 has started; sorted
      {12, false, {}, 1},           // the second scene: no text
      {21, false, {}, 0},           // the third scene before node 5 starts
      {22, true, {"rs"}, 1},        // and while it is shown
      {24, false, {}, 0},           // its end is exclusive
      {99, false, {}, 0},           // past the end: the last scene's local frame 79
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const engine::FrameUse use = engine::frame_use(**parsed, c.frame);
    EXPECT_EQ(use.text, c.text);
    EXPECT_EQ(use.languages, c.languages);
    EXPECT_EQ(use.drawn, c.drawn);
  }
}

// The pictures by their constant paths; a path that is an expression is not
// known before the frame is evaluated.
TEST(FrameUse, PicturesByTheirConstantPaths) {
  const std::string keyed = R"({"values": [{"frame": 0, "value": "e.svg", "tr": "S"}]})";
  auto parsed = engine::parse_animation(
      scene(2, "1, 2, 3, 4, 5",
            {image_node(1, R"("b.svg")"), image_node(2, R"("a.png")"), image_node(3, R"("b.svg")"),
             image_node(4, R"("later.png")", R"("start": 1, )"), image_node(5, keyed)}));
  ASSERT_TRUE(parsed) << parsed.error().message;
  struct Case {
    std::uint32_t frame;
    std::vector<std::string> images;
  };
  const std::vector<Case> cases = {
      {0, {"a.png", "b.svg"}},               // distinct and sorted; the keyframed path left out
      {1, {"a.png", "b.svg", "later.png"}},  // node 4 has started
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const engine::FrameUse use = engine::frame_use(**parsed, c.frame);
    EXPECT_EQ(use.images, c.images);
    EXPECT_FALSE(use.text);
  }
}

// Only what the frame can draw counts: the scene's children and what the
// groups shown among them hold, however deep and however often listed; not
// the nodes no shown group lists, nor those of a group not shown at the
// frame (whatever their own start and end say).
TEST(FrameUse, OnlyTheNodesTheFrameReaches) {
  const std::string animation =
      "[" +
      scene(10, "1, 4, 6",
            {group_node(1, "2, 2"), text_node(2, "py"), text_node(3, "rs"),
             group_node(4, "5", R"("start": 5, )"), text_node(5, "cpp"), group_node(6, "7", R"("end": 3, )"),
             group_node(7, "8"), image_node(8, R"("a.png")"), image_node(9, R"("unlisted.svg")"),
             group_node(10, "3")}) +
      "," + scene(10, "", {text_node(11, "py"), image_node(12, R"("b.png")")}) + "]";
  auto parsed = engine::parse_animation(animation);
  ASSERT_TRUE(parsed) << parsed.error().message;
  struct Case {
    std::uint32_t frame;
    bool text;
    std::vector<std::string> languages;
    std::vector<std::string> images;
    std::size_t drawn;  // node 2 once, though group 1 lists it twice
  };
  const std::vector<Case> cases = {
      {0, true, {"py"}, {"a.png"}, 2},  // node 3 only in group 10, which no one lists; node 9 in none
      {3, true, {"py"}, {}, 1},         // group 6 has ended, and with it the image two levels down
      {5, true, {"cpp", "py"}, {}, 2},  // group 4 has started, and its text is shown
      {10, false, {}, {}, 0},           // a scene without children draws nothing of its nodes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const engine::FrameUse use = engine::frame_use(**parsed, c.frame);
    EXPECT_EQ(use.text, c.text);
    EXPECT_EQ(use.languages, c.languages);
    EXPECT_EQ(use.images, c.images);
    EXPECT_EQ(use.drawn, c.drawn);
  }
}

// The nodes a frame draws, each once: rects, ellipses, paths, texts and
// images; not the groups that hold them, nor what only a node of those
// kinds holds (a path's segments, a text's spans, an image's layers), even
// where a group or the scene lists such a node itself.
TEST(FrameUse, DrawnCountsTheNodesThatDraw) {
  const std::string style = R"("fill_color": "red", "stroke_color": "", "stroke_width": 0, "alpha": 1)";
  const std::string box = R"("x": 0, "y": 0, "width": 1, "height": 1, "z_level": 0)";
  const std::vector<std::string> nodes = {
      R"({"id": 1, "kind": "rect", )" + box + ", " + style + "}",
      R"({"id": 2, "kind": "ellipse", )" + box + ", " + style + "}",
      R"({"id": 3, "kind": "path", "z_level": 0, "crop_start": 0, "crop_end": 1, )" + style +
          R"(, "children": [4, 5]})",
      R"({"id": 4, "kind": "move", "x": 0, "y": 0})",
      R"({"id": 5, "kind": "line", "x": 5, "y": 5})",
      text_node(6, ""),
      R"({"id": 7, "kind": "t_span", "text": "x", )" + style +
          R"(, "font": "sans-serif", "font_size": 10, "font_weight": 400, "italic": false})",
      R"({"id": 8, "kind": "image", )" + box + R"(, "alpha": 1, "path": "a.svg", "keep_aspect": true,
          "children": [9]})",
      R"({"id": 9, "kind": "layer", )" + box + R"(, "alpha": 1, "layer_name": "front", "children": []})",
      group_node(10, "1, 11"),
      group_node(11, "2, 5, 9"),
  };
  struct Case {
    const char* children;
    std::size_t drawn;
  };
  const Case cases[] = {
      {"1, 2, 3, 6, 8", 5},  {"10", 2},  // the rect, and the ellipse a level further down
      {"10, 1, 11", 2},                  // each node once, however often it is reached
      {"4, 5, 7, 9", 0},                 // segments, a span and a layer on their own
      {"10, 3, 4, 8, 9", 4},             // group 11 lists a segment and a layer: not counted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    auto parsed = engine::parse_animation(scene(1, c.children, nodes));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(engine::frame_use(**parsed, 0).drawn, c.drawn);
  }
}

}  // namespace
