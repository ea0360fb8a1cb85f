/*
 * Serializes an evaluated scene into JSON through a JsonWriter, each node an object whose keys
 * follow the declaration order of its struct. std::visit routes each node, text child and path
 * command to a writer struct with one overload per alternative. Each overload writes its "kind"
 * tag, after the id for nodes and before it for text children and path commands, and recursive
 * helpers write the children. Inheritable values appear only when set on the element itself, and
 * colours are written as lowercase hex strings.
 */
#include "renderer_core/scene/scene_json.hpp"

namespace renderer_core {

using common::JsonWriter;

namespace {

// Maps a channel in 0..1 to a byte by rounding half up and clamping: 0.5 gives 128.0 and so 128,
// 1.0 gives 255.5 and so 255, and anything at or below 0 gives 0. The negated comparison sends NaN
// to 0 as well, since NaN > 0 is false.
unsigned color_byte(float c) {
  float v = c * 255.0f + 0.5f;
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return static_cast<unsigned>(v);
}

// Writes "#rrggbb" or "#rrggbbaa" at buf; returns the length (7 or 9).
std::size_t format_color_hex(char* buf, Color c) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned bytes[4] = {color_byte(c.r), color_byte(c.g), color_byte(c.b), color_byte(c.a)};
  buf[0] = '#';
  // An alpha byte of 255 drops the alpha pair: (1, 0, 0, 1) writes "#ff0000", while alpha 0.5
  // (byte 128) writes "#ff000080".
  int n = bytes[3] == 255 ? 3 : 4;
  for (int i = 0; i < n; ++i) {
    // High nibble then low nibble, so byte 128 becomes "80".
    buf[1 + 2 * i] = kHex[bytes[i] >> 4];
    buf[2 + 2 * i] = kHex[bytes[i] & 15];
  }
  return static_cast<std::size_t>(1 + 2 * n);
}

void color_field(JsonWriter& w, std::string_view k, Color c) {
  // A colour string never needs escaping: write it quoted in place.
  char buf[11];
  buf[0] = '"';
  std::size_t n = format_color_hex(buf + 1, c);
  buf[n + 1] = '"';
  // n is 7 or 9 with the '#', and the two quotes make the raw value 9 or 11 bytes.
  w.key(k).raw(std::string_view(buf, n + 2));
}

void inheritable_f64(JsonWriter& w, std::string_view k, const Inheritable<double>& v) {
  // Inherited values are left out: the key appears only for a value the element sets itself.
  if (v.is_set()) w.key(k).value(v.value);
}

// Shape styles have no inheritable fields, so all four keys are always written.
void shape_style_fields(JsonWriter& w, const ShapeStyle& s) {
  color_field(w, "fill_color", s.fill_color);
  color_field(w, "stroke_color", s.stroke_color);
  w.key("stroke_width").value(s.stroke_width);
  w.key("alpha").value(s.alpha);
}

void str_list(JsonWriter& w, std::string_view k, const std::vector<SharedStr>& list) {
  w.key(k).begin_array();
  for (const SharedStr& s : list) w.value(s.view());
  w.end_array();
}

void text_children(JsonWriter& w, const std::vector<TextChild>& children) {
  w.key("children").begin_array();
  for (const TextChild& c : children) write_text_child_json(c, w);
  w.end_array();
}

// Writes the fields of one node kind into an object already opened by write_node_json, which has
// written the id.
struct NodeWriter {
  JsonWriter& w;

  void operator()(const node::Group& g) const {
    w.key("kind").value("group");
    w.key("x").value(g.x);
    w.key("y").value(g.y);
    w.key("width").value(g.width);
    w.key("height").value(g.height);
    w.key("alpha").value(g.alpha);
    w.key("scale_x").value(g.scale_x);
    w.key("scale_y").value(g.scale_y);
    w.key("rotation").value(g.rotation);
    w.key("pivot_x").value(g.pivot_x);
    w.key("pivot_y").value(g.pivot_y);
    w.key("clip_x").value(g.clip_x);
    w.key("clip_y").value(g.clip_y);
    w.key("clip_w").value(g.clip_w);
    w.key("clip_h").value(g.clip_h);
    inheritable_f64(w, "z_level", g.z_level);
    // Children come last after z_level, matching Group's declaration order, and recurse through
    // write_children_json.
    write_children_json(g.children, w);
  }
  // Rect and Ellipse share their field layout, so one template writes both under their own kind
  // tag.
  template <class Box>
  void box_shape(std::string_view kind, const Box& r) const {
    w.key("kind").value(kind);
    w.key("x").value(r.x);
    w.key("y").value(r.y);
    w.key("width").value(r.width);
    w.key("height").value(r.height);
    shape_style_fields(w, r.style);
    inheritable_f64(w, "z_level", r.z_level);
  }
  void operator()(const node::Rect& r) const { box_shape("rect", r); }
  void operator()(const node::Ellipse& e) const { box_shape("ellipse", e); }
  void operator()(const node::Path& p) const {
    w.key("kind").value("path");
    shape_style_fields(w, p.style);
    inheritable_f64(w, "z_level", p.z_level);
    w.key("crop_start").value(p.crop_start);
    w.key("crop_end").value(p.crop_end);
    w.key("children").begin_array();
    for (const PathCmd& c : p.children) write_path_cmd_json(c, w);
    w.end_array();
  }
  void operator()(const node::Text& t) const {
    w.key("kind").value("text");
    w.key("x").value(t.x);
    w.key("y").value(t.y);
    write_span_style_fields(t.style, w);
    // The highlighting language and theme are optional, and their keys are omitted when absent.
    if (t.sh_language) w.key("sh_language").value(t.sh_language->view());
    if (t.sh_theme) w.key("sh_theme").value(t.sh_theme->view());
    text_children(w, t.children);
    // z_level follows the children here, as in Text's declaration.
    inheritable_f64(w, "z_level", t.z_level);
  }
  void operator()(const node::Image& im) const {
    w.key("kind").value("image");
    w.key("x").value(im.x);
    w.key("y").value(im.y);
    w.key("width").value(im.width);
    w.key("height").value(im.height);
    w.key("alpha").value(im.alpha);
    inheritable_f64(w, "z_level", im.z_level);
    w.key("path").value(im.path.view());
    w.key("keep_aspect").value(im.keep_aspect);
    w.key("layers").begin_array();
    for (const ImageLayer& l : im.layers) write_image_layer_json(l, w);
    w.end_array();
    str_list(w, "hidden_layers", im.hidden_layers);
    static const std::vector<SharedStr> kNone;
    // A null all_svg_layers pointer writes an empty array rather than being dereferenced.
    str_list(w, "all_svg_layers", im.all_svg_layers ? *im.all_svg_layers : kNone);
  }
};

// Text children write their kind before their id, unlike nodes, whose id comes first.
struct TextChildWriter {
  JsonWriter& w;
  void operator()(const RenderTextGroup& g) const {
    w.key("kind").value("t_group");
    w.key("id").value_u64(g.id);
    write_span_style_fields(g.style, w);
    text_children(w, g.children);
  }
  void operator()(const RenderTextSpan& s) const {
    w.key("kind").value("t_span");
    w.key("id").value_u64(s.id);
    w.key("text").value(s.text.view());
    write_span_style_fields(s.style, w);
  }
};

struct PathCmdWriter {
  JsonWriter& w;
  void operator()(const path_cmd::Move& m) const {
    w.key("kind").value("move");
    w.key("id").value_u64(m.id);
    w.key("x").value(m.x);
    w.key("y").value(m.y);
  }
  void operator()(const path_cmd::Line& l) const {
    w.key("kind").value("line");
    w.key("id").value_u64(l.id);
    w.key("x").value(l.x);
    w.key("y").value(l.y);
  }
  void operator()(const path_cmd::Cubic& c) const {
    w.key("kind").value("cubic");
    w.key("id").value_u64(c.id);
    w.key("x").value(c.x);
    w.key("y").value(c.y);
    w.key("c1_x").value(c.c1_x);
    w.key("c1_y").value(c.c1_y);
    w.key("c2_x").value(c.c2_x);
    w.key("c2_y").value(c.c2_y);
  }
  void operator()(const path_cmd::Close& c) const {
    w.key("kind").value("close");
    w.key("id").value_u64(c.id);
  }
};

}  // namespace

void append_color_hex(std::string& out, Color c) {
  // Nine bytes fit the longest "#rrggbbaa". Nothing is quoted here, and the string grows by 7 or 9
  // characters.
  char buf[9];
  out.append(buf, format_color_hex(buf, c));
}

// Every span field is inheritable, so each key is written only when the span or text sets it
// itself; a span that sets nothing adds no keys.
void write_span_style_fields(const SpanStyle& s, JsonWriter& w) {
  if (s.fill_color.is_set()) color_field(w, "fill_color", s.fill_color.value);
  if (s.stroke_color.is_set()) color_field(w, "stroke_color", s.stroke_color.value);
  inheritable_f64(w, "stroke_width", s.stroke_width);
  inheritable_f64(w, "alpha", s.alpha);
  if (s.font_family.is_set()) w.key("font_family").value(s.font_family.value.view());
  inheritable_f64(w, "font_size", s.font_size);
  inheritable_f64(w, "font_weight", s.font_weight);
  if (s.italic.is_set()) w.key("italic").value(s.italic.value);
}

void write_node_json(const RenderNode& node, JsonWriter& w) {
  w.begin_object();
  w.key("id").value_u64(node.id);
  // The visited writer adds the kind and fields between the id and the closing brace.
  std::visit(NodeWriter{w}, node.kind);
  w.end_object();
}

void write_children_json(const std::vector<RenderNode>& nodes, JsonWriter& w) {
  w.key("children").begin_array();
  for (const RenderNode& n : nodes) write_node_json(n, w);
  w.end_array();
}

void write_text_child_json(const TextChild& child, JsonWriter& w) {
  w.begin_object();
  std::visit(TextChildWriter{w}, child);
  w.end_object();
}

void write_image_layer_json(const ImageLayer& l, JsonWriter& w) {
  w.begin_object();
  w.key("id").value_u64(l.id);
  w.key("layer_name").value(l.layer_name.view());
  w.key("x").value(l.x);
  w.key("y").value(l.y);
  w.key("width").value(l.width);
  w.key("height").value(l.height);
  w.key("alpha").value(l.alpha);
  inheritable_f64(w, "z_level", l.z_level);
  w.end_object();
}

void write_path_cmd_json(const PathCmd& cmd, JsonWriter& w) {
  w.begin_object();
  std::visit(PathCmdWriter{w}, cmd);
  w.end_object();
}

void write_scene_json(const RenderScene& scene, JsonWriter& w) {
  w.begin_object();
  w.key("width").value(scene.width);
  w.key("height").value(scene.height);
  // The scene's own fill colour is always written, since it is a plain Color.
  color_field(w, "fill_color", scene.fill_color);
  write_children_json(scene.children, w);
  w.end_object();
}

void write_scene_json(const RenderScene& scene, std::string& out) {
  JsonWriter w(out);
  write_scene_json(scene, w);
}

std::string scene_json(const RenderScene& scene) {
  std::string out;
  write_scene_json(scene, out);
  return out;
}

}  // namespace renderer_core
