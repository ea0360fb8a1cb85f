/*
 * Checks the JSON written for render scenes and nodes against exact strings, so key order, number
 * format and colour format are all fixed by these tests. Numbers keep a decimal point even when
 * integral, a NaN becomes null, and colours are lowercase hex with an alpha pair only when not
 * fully opaque. An Inheritable field is written when Set and left out when Inherited. node_json
 * serializes one node through a JsonWriter into a fresh string; WritersAgree ties scene_json to
 * write_scene_json, which appends after whatever the writer's string already holds.
 */
#include "renderer_core/scene/scene_json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace renderer_core;
using common::Color;

// Serializes a single node with id 7 unless another is given; the kind is moved into the
// RenderNode, so callers pass a copy.
std::string node_json(RenderNodeKind kind, std::uint64_t id = 7) {
  std::string out;
  common::JsonWriter w(out);
  write_node_json(RenderNode{id, std::move(kind)}, w);
  return out;
}

// Judging by the serialized output below, the fields are fill colour (opaque black), stroke colour
// (transparent black), stroke width 0 and alpha 1.
ShapeStyle black_fill() {
  return ShapeStyle{{0, 0, 0, 1}, {0, 0, 0, 0}, 0, 1};
}

// Integral sizes still print as 1920.0, and opaque white gives six hex digits with no alpha pair.
TEST(SceneJson, EmptyScene) {
  RenderScene s{1920, 1080, {1, 1, 1, 1}, {}};
  EXPECT_EQ(scene_json(s), R"({"width":1920.0,"height":1080.0,"fill_color":"#ffffff","children":[]})");
}

TEST(SceneJson, ColourForms) {
  const struct {
    Color c;
    const char* text;
  } cases[] = {
      {{1, 0, 0, 1}, "#ff0000"},          {{0, 0, 0, 0.5f}, "#00000080"},
      {{0.5f, 0.5f, 0.5f, 1}, "#808080"}, {{1.2f, -0.1f, 0, 1}, "#ff0000"},
      {{NAN, 0, 0, NAN}, "#00000000"},    {{0.0745f, 1, 0.999f, 0.998f}, "#13fffffe"},
  };
  // Each channel is clamped to 0..1, scaled by 255 and rounded, with NaN giving 0. For example,
  // 0.0745 × 255 = 19.0 gives 13, and alpha 0.998 × 255 = 254.5 gives fe, so that alpha is written
  // while alpha 1 would be dropped.
  for (const auto& c : cases) {
    std::string s;
    append_color_hex(s, c.c);
    EXPECT_EQ(s, c.text);
  }
}

TEST(SceneJson, RectAndEllipse) {
  // A z_level that is Set, even to 0, appears as the last key.
  node::Rect r{0.5, 2, 100, 50, black_fill(), Inheritable<double>::Set(0)};
  EXPECT_EQ(node_json(r),
            R"({"id":7,"kind":"rect","x":0.5,"y":2.0,"width":100.0,"height":50.0,"fill_color":"#000000",)"
            R"("stroke_color":"#00000000","stroke_width":0.0,"alpha":1.0,"z_level":0.0})");
  // Inherited values are omitted, so z_level disappears in the next expected string.
  r.z_level = Inheritable<double>::Inherited(3);
  // A NaN width is written as null rather than as an invalid JSON number.
  r.width = NAN;
  EXPECT_EQ(node_json(r),
            R"({"id":7,"kind":"rect","x":0.5,"y":2.0,"width":null,"height":50.0,"fill_color":"#000000",)"
            R"("stroke_color":"#00000000","stroke_width":0.0,"alpha":1.0})");
  // These are edge values for the number format: 1e20 prints with an exponent as 1e+20, 0.000001
  // prints as 1e-6, but 0.00001 stays in decimal form.
  node::Ellipse e{1e20, 0.000001, 0.00001, -1, black_fill(), Inheritable<double>::Set(-1)};
  EXPECT_EQ(
      node_json(e, 1),
      R"({"id":1,"kind":"ellipse","x":1e+20,"y":1e-6,"width":0.00001,"height":-1.0,)"
      R"("fill_color":"#000000","stroke_color":"#00000000","stroke_width":0.0,"alpha":1.0,"z_level":-1.0})");
}

TEST(SceneJson, GroupWithChildren) {
  node::Group g;
  // Fields left unset show their defaults in the output: scale 1, clip origin 0 and clip_h 1.
  g.x = 1, g.y = 2, g.width = 3, g.height = 4, g.alpha = 0.5, g.rotation = 90, g.pivot_x = 0.5,
  g.pivot_y = 0.5;
  g.clip_w = 0.5;
  // The group's inherited z_level and the child rect's inherited z_level are both left out of the
  // expected text.
  g.z_level = Inheritable<double>::Inherited(0);
  g.children.push_back(
      RenderNode{9, node::Rect{0, 0, 1, 1, black_fill(), Inheritable<double>::Inherited(0)}});
  RenderScene s{10, 10, {0, 0, 0, 1}, {RenderNode{8, g}}};
  EXPECT_EQ(
      scene_json(s),
      R"({"width":10.0,"height":10.0,"fill_color":"#000000","children":[{"id":8,"kind":"group","x":1.0,)"
      R"("y":2.0,"width":3.0,"height":4.0,"alpha":0.5,"scale_x":1.0,"scale_y":1.0,"rotation":90.0,)"
      R"("pivot_x":0.5,"pivot_y":0.5,"clip_x":0.0,"clip_y":0.0,"clip_w":0.5,"clip_h":1.0,"children":[)"
      R"({"id":9,"kind":"rect","x":0.0,"y":0.0,"width":1.0,"height":1.0,"fill_color":"#000000",)"
      R"("stroke_color":"#00000000","stroke_width":0.0,"alpha":1.0}]}]})");
}

TEST(SceneJson, PathCommands) {
  node::Path p;
  p.style = black_fill();
  p.crop_end = 0.75;
  // Path commands are written with kind before id, which is the reverse of node objects. Each
  // command writes only its own points, and crop_start keeps its default of 0.
  p.children = {path_cmd::Move{1, 0, 0}, path_cmd::Line{2, 10, 0}, path_cmd::Cubic{3, 10, 10, 3, 0, -3, 0.5},
                path_cmd::Close{4}};
  EXPECT_EQ(node_json(p, 5),
            R"({"id":5,"kind":"path","fill_color":"#000000","stroke_color":"#00000000","stroke_width":0.0,)"
            R"("alpha":1.0,"z_level":0.0,"crop_start":0.0,"crop_end":0.75,"children":[)"
            R"({"kind":"move","id":1,"x":0.0,"y":0.0},{"kind":"line","id":2,"x":10.0,"y":0.0},)"
            R"({"kind":"cubic","id":3,"x":10.0,"y":10.0,"c1_x":3.0,"c1_y":0.0,"c2_x":-3.0,"c2_y":0.5},)"
            R"({"kind":"close","id":4}]})");
}

SpanStyle inherited_style() {
  SpanStyle s;
  s.fill_color = Inheritable<Color>::Inherited({1, 1, 1, 1});
  s.stroke_color = Inheritable<Color>::Inherited({});
  s.stroke_width = Inheritable<double>::Inherited(0);
  s.alpha = Inheritable<double>::Inherited(1);
  s.font_family = Inheritable<SharedStr>::Inherited(SharedStr("sans-serif"));
  s.font_size = Inheritable<double>::Inherited(16);
  s.font_weight = Inheritable<double>::Inherited(400);
  s.italic = Inheritable<bool>::Inherited(false);
  return s;
}

TEST(SceneJson, TextInheritsEverything) {
  node::Text t;
  t.x = 1, t.y = 2;
  t.style = inherited_style();
  t.z_level = Inheritable<double>::Inherited(0);
  // The text holds a quote, a newline and a two-byte non-ASCII sequence. Only the quote and the
  // newline are escaped; the non-ASCII bytes pass through raw.
  t.children.push_back(RenderTextSpan{11, SharedStr("q\"\n\xc3\xa9"), inherited_style()});
  // When every style field is Inherited, the text node reduces to its id, kind, position and
  // children, and the span reduces to its kind, id and text.
  EXPECT_EQ(node_json(t, 3),
            "{\"id\":3,\"kind\":\"text\",\"x\":1.0,\"y\":2.0,\"children\":[{\"kind\":\"t_span\",\"id\":11,"
            "\"text\":\"q\\\"\\n\xc3\xa9\"}]}");
}

TEST(SceneJson, TextWithSetStyleAndGroups) {
  SpanStyle set;
  set.fill_color = Inheritable<Color>::Set({1, 0, 0, 1});
  set.stroke_color = Inheritable<Color>::Set({0, 0, 1, 0.5f});
  set.stroke_width = Inheritable<double>::Set(2);
  set.alpha = Inheritable<double>::Set(0.5);
  set.font_family = Inheritable<SharedStr>::Set(SharedStr("Fira \"Code\", monospace"));
  set.font_size = Inheritable<double>::Set(24);
  set.font_weight = Inheritable<double>::Set(700);
  set.italic = Inheritable<bool>::Set(true);
  SpanStyle some = inherited_style();
  some.font_size = Inheritable<double>::Set(12.5);

  // The group sets only font_size, so that is its only style key in the output.
  RenderTextGroup grp{21, some, {RenderTextSpan{22, SharedStr("b"), inherited_style()}}};
  node::Text t;
  t.style = set;
  t.sh_language = SharedStr("rust");
  t.sh_theme = SharedStr("base16-ocean.dark");
  t.children = {grp};
  t.z_level = Inheritable<double>::Set(2);
  // For text, a Set z_level comes after children, unlike in the other node kinds.
  EXPECT_EQ(node_json(t, 20),
            R"({"id":20,"kind":"text","x":0.0,"y":0.0,"fill_color":"#ff0000","stroke_color":"#0000ff80",)"
            R"("stroke_width":2.0,"alpha":0.5,"font_family":"Fira \"Code\", monospace","font_size":24.0,)"
            R"("font_weight":700.0,"italic":true,"sh_language":"rust","sh_theme":"base16-ocean.dark",)"
            R"("children":[{"kind":"t_group","id":21,"font_size":12.5,"children":[{"kind":"t_span","id":22,)"
            R"("text":"b"}]}],"z_level":2.0})");
}

TEST(SceneJson, ImageNode) {
  node::Image im;
  im.x = 1, im.y = 2, im.width = 30, im.height = 40, im.alpha = 0.25;
  im.path = SharedStr("img/a.svg");
  im.keep_aspect = false;
  // Empty layer lists are still written as empty arrays, and all_svg_layers is written as [] here
  // although it was never assigned.
  EXPECT_EQ(node_json(im, 4),
            R"({"id":4,"kind":"image","x":1.0,"y":2.0,"width":30.0,"height":40.0,"alpha":0.25,"z_level":0.0,)"
            R"("path":"img/a.svg","keep_aspect":false,"layers":[],"hidden_layers":[],"all_svg_layers":[]})");

  // With z_level Inherited, the next expected string has no z_level before path.
  im.z_level = Inheritable<double>::Inherited(0);
  im.layers.push_back(ImageLayer{5, SharedStr("fg"), 10, 0, 3, 4, 0.5, Inheritable<double>::Set(1)});
  im.hidden_layers.push_back(SharedStr("bg"));
  im.all_svg_layers = std::make_shared<const std::vector<SharedStr>>(
      std::vector<SharedStr>{SharedStr("bg"), SharedStr("fg")});
  EXPECT_EQ(node_json(im, 4),
            R"({"id":4,"kind":"image","x":1.0,"y":2.0,"width":30.0,"height":40.0,"alpha":0.25,)"
            R"("path":"img/a.svg","keep_aspect":false,"layers":[{"id":5,"layer_name":"fg","x":10.0,"y":0.0,)"
            R"("width":3.0,"height":4.0,"alpha":0.5,"z_level":1.0}],"hidden_layers":["bg"],)"
            R"("all_svg_layers":["bg","fg"]})");
}

TEST(SceneJson, WritersAgree) {
  // The writer's string already holds "prefix:"; write_scene_json must append after it and produce
  // the same text as scene_json.
  RenderScene s{4, 3, {0, 0, 0, 0}, {RenderNode{1, node::Rect{}}, RenderNode{2, node::Group{}}}};
  std::string body = "prefix:";
  common::JsonWriter w(body);
  write_scene_json(s, w);
  EXPECT_EQ(body, "prefix:" + scene_json(s));
}

}  // namespace
