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
  };
  const std::vector<Case> cases = {
      {0, true, {"py"}},         // node 2 not yet started; 1 and 3 both py
      {3, true, {"py"}},         // node 3 has ended
      {5, true, {"cpp", "py"}},  // node 2 has started; sorted
      {12, false, {}},           // the second scene: no text
      {21, false, {}},           // the third scene before node 5 starts
      {22, true, {"rs"}},        // and while it is shown
      {24, false, {}},           // its end is exclusive
      {99, false, {}},           // past the end: the last scene's local frame 79
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const engine::FrameUse use = engine::frame_use(**parsed, c.frame);
    EXPECT_EQ(use.text, c.text);
    EXPECT_EQ(use.languages, c.languages);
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
  };
  const std::vector<Case> cases = {
      {0, true, {"py"}, {"a.png"}},  // node 3 only in group 10, which no one lists; node 9 in none
      {3, true, {"py"}, {}},         // group 6 has ended, and with it the image two levels down
      {5, true, {"cpp", "py"}, {}},  // group 4 has started, and its text is shown
      {10, false, {}, {}},           // a scene without children draws nothing of its nodes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const engine::FrameUse use = engine::frame_use(**parsed, c.frame);
    EXPECT_EQ(use.text, c.text);
    EXPECT_EQ(use.languages, c.languages);
    EXPECT_EQ(use.images, c.images);
  }
}

}  // namespace
