/*
 * Builds the one-line diagnostic text of model values by appending to a caller's string. The
 * Record helper writes the "Name { a: ..., b: ... }" shape. Its constructor opens the brace, each
 * field call adds a separator only after the first field, and its destructor closes the brace. A
 * temporary Record chained with field calls is therefore complete at the end of its full
 * expression. Field values dispatch back through the fmt_debug overloads, so nested expressions,
 * styles and calls recurse into the same shapes. Expressions and animated values share one
 * template across their four value types.
 */
#include "engine/fmt_debug.hpp"

#include "common/debug_text.hpp"
#include "common/float_text.hpp"

namespace engine {
namespace {

// Record shape: Name { a: ..., b: ... }
class Record {
 public:
  // Writes the name and opening brace immediately; the referenced string must outlive the Record.
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // The closing brace comes only from the destructor, so a named Record closes when it leaves
  // scope, not after its last field call.
  ~Record() { out_ += " }"; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // The value's text comes from whichever fmt_debug overload matches T, so every field type needs
  // one.
  template <class T>
  Record& field(std::string_view name, const T& value) {
    begin(name);
    fmt_debug(out_, value);
    return *this;
  }
  Record& node_id(std::string_view name, NodeId id) {
    begin(name);
    fmt_debug_node_id(out_, id);
    return *this;
  }
  // The leading fields of the kinds placed in a box: position, size, z_level.
  template <class K>
  Record& box(const K& k) {
    // Works for any kind with position, size and z_level members, printed in that order.
    return field("position", k.position).field("size", k.size).field("z_level", k.z_level);
  }
  Record& node_ids(std::string_view name, std::span<const NodeId> ids) {
    begin(name);
    fmt_debug_node_ids(out_, ids);
    return *this;
  }
  Record& boolean(std::string_view name, bool b) {
    begin(name);
    out_ += b ? "true" : "false";
    return *this;
  }
  Record& text(std::string_view name, const SharedStr& s) {
    begin(name);
    common::append_debug_str(out_, s.view());
    return *this;
  }
  // An absent value prints None; a present one prints Some(...) around the quoted string.
  Record& optional_text(std::string_view name, const std::optional<SharedStr>& s) {
    begin(name);
    if (!s) {
      out_ += "None";
    } else {
      out_ += "Some(";
      common::append_debug_str(out_, s->view());
      out_ += ')';
    }
    return *this;
  }

 private:
  // first_ suppresses the comma before the first field, giving "Name { a: ..., b: ... }" rather
  // than a leading ", ".
  void begin(std::string_view name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
  }
  std::string& out_;
  bool first_ = true;
};

// The scalar overloads print a constant's bare value inside Const(...). Numbers and strings use
// the common debug formatters, while colours use the full Color form.
void scalar(std::string& out, double v) {
  common::append_f64_debug(out, v);
}
void scalar(std::string& out, bool v) {
  out += v ? "true" : "false";
}
void scalar(std::string& out, const SharedStr& v) {
  common::append_debug_str(out, v.view());
}
void scalar(std::string& out, const Color& v) {
  fmt_debug(out, v);
}

template <class T>
void expr_text(std::string& out, const Expr<T>& e) {
  // Call is checked only when T is double, since only number expressions can be read as calls.
  if (auto* c = std::get_if<expr::Const<T>>(&e)) {
    out += "Const(";
    scalar(out, c->value);
    out += ')';
  } else if (auto* a = std::get_if<expr::AnimValue<T>>(&e)) {
    out += "AnimValue(";
    fmt_debug(out, *a->value);
    out += ')';
  } else if (auto* i = std::get_if<expr::Inherited<T>>(&e)) {
    // Inherited prints as a record whose expr field recurses into the inner expression, such as
    // Inherited { expr: Const(...) }.
    Record(out, "Inherited").field("expr", *i->expr);
  } else if constexpr (std::is_same_v<T, double>) {
    if (auto* call = std::get_if<expr::Call>(&e)) {
      out += "Call(";
      fmt_debug(out, *call->call);
      out += ')';
    }
  }
}

template <class T>
void animated_text(std::string& out, const AnimatedValue<T>& v) {
  // Entries print in the container's iteration order as "FrameId(n): ..." pairs. Each is either a
  // keyframe record or Hold for any non-valued entry.
  out += "AnimatedValue { values: {";
  bool first = true;
  for (const auto& entry : v.values) {
    if (!first) out += ", ";
    first = false;
    fmt_debug_frame_id(out, entry.frame);
    out += ": ";
    if (auto* k = std::get_if<keyframe::Valued<T>>(&entry.key_frame)) {
      out += "KeyFrame(";
      // A keyframe appears doubly named, as KeyFrame(KeyFrame { value: ..., tr: ... }).
      Record(out, "KeyFrame").field("value", k->value).field("tr", k->tr);
      out += ')';
    } else {
      out += "Hold";
    }
  }
  out += "} }";
}

// Wrapper shape: Name(inner)
template <class T>
void wrapper(std::string& out, std::string_view name, const T& inner) {
  // Prints Name(inner), with inner formatted by its own overload; it is used for the calls that
  // carry a parameter struct.
  out += name;
  out += '(';
  fmt_debug(out, inner);
  out += ')';
}

}  // namespace

void fmt_debug_node_id(std::string& out, NodeId id) {
  out += "NodeId(";
  // Uses plain decimal from std::to_string, so id 7 gives NodeId(7).
  out += std::to_string(id);
  out += ')';
}

void fmt_debug_frame_id(std::string& out, FrameId id) {
  out += "FrameId(";
  out += std::to_string(id);
  out += ')';
}

// Prints a comma-separated list in span order; an empty span gives [].
void fmt_debug_node_ids(std::string& out, std::span<const NodeId> ids) {
  out += '[';
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    fmt_debug_node_id(out, ids[i]);
  }
  out += ']';
}

std::string node_id_debug(NodeId id) {
  std::string s;
  fmt_debug_node_id(s, id);
  return s;
}

void fmt_debug(std::string& out, const Color& c) {
  // The nested Color wrappers are fixed text around the four channels, each printed with the f32
  // formatter.
  out += "Color(Color(Color { r: ";
  common::append_f32_debug(out, c.r);
  out += ", g: ";
  common::append_f32_debug(out, c.g);
  out += ", b: ";
  common::append_f32_debug(out, c.b);
  out += ", a: ";
  common::append_f32_debug(out, c.a);
  out += " }))";
}

void fmt_debug(std::string& out, Transition t) {
  // Any value other than Step prints as Linear.
  out += t == Transition::Step ? "Step" : "Linear";
}

void fmt_debug(std::string& out, const Expr<double>& e) {
  expr_text(out, e);
}
void fmt_debug(std::string& out, const Expr<Color>& e) {
  expr_text(out, e);
}
void fmt_debug(std::string& out, const Expr<bool>& e) {
  expr_text(out, e);
}
void fmt_debug(std::string& out, const Expr<SharedStr>& e) {
  expr_text(out, e);
}
void fmt_debug(std::string& out, const AnimatedValue<double>& v) {
  animated_text(out, v);
}
void fmt_debug(std::string& out, const AnimatedValue<Color>& v) {
  animated_text(out, v);
}
void fmt_debug(std::string& out, const AnimatedValue<bool>& v) {
  animated_text(out, v);
}
void fmt_debug(std::string& out, const AnimatedValue<SharedStr>& v) {
  animated_text(out, v);
}

void fmt_debug(std::string& out, const FloatParamsPair& p) {
  Record(out, "FloatParamsPair").field("a", p.a).field("b", p.b);
}

void fmt_debug(std::string& out, const CallParamsPathPoint& p) {
  Record(out, "CallParamsPathPoint").node_id("node", p.node).field("t", p.t);
}

void fmt_debug(std::string& out, const CallParamsNodeTransform& p) {
  Record(out, "CallParamsNodeTransform")
      .node_id("source", p.source)
      .node_id("target", p.target)
      .field("x", p.x)
      .field("y", p.y);
}

// Visits the underlying variant, where each alternative matches exactly one if constexpr branch.
// Calls with parameter structs print as wrappers; calls naming a single node print as a record
// with a node field, such as DefaultWidth { node: NodeId(3) }.
void fmt_debug(std::string& out, const FloatCall& c) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Builds a temporary Record, so the closing brace is written within the same statement.
        auto node = [&](std::string_view name, NodeId id) { Record(out, name).node_id("node", id); };
        if constexpr (std::is_same_v<V, call::NodeTransformX>) wrapper(out, "NodeTransformX", v.params);
        if constexpr (std::is_same_v<V, call::NodeTransformY>) wrapper(out, "NodeTransformY", v.params);
        if constexpr (std::is_same_v<V, call::Add>) wrapper(out, "Add", v.params);
        if constexpr (std::is_same_v<V, call::Sub>) wrapper(out, "Sub", v.params);
        if constexpr (std::is_same_v<V, call::Mul>) wrapper(out, "Mul", v.params);
        if constexpr (std::is_same_v<V, call::Div>) wrapper(out, "Div", v.params);
        if constexpr (std::is_same_v<V, call::Norm>) wrapper(out, "Norm", v.params);
        if constexpr (std::is_same_v<V, call::DefaultWidth>) node("DefaultWidth", v.node);
        if constexpr (std::is_same_v<V, call::DefaultHeight>) node("DefaultHeight", v.node);
        if constexpr (std::is_same_v<V, call::DefaultX>) node("DefaultX", v.node);
        if constexpr (std::is_same_v<V, call::DefaultY>) node("DefaultY", v.node);
        if constexpr (std::is_same_v<V, call::PathLength>) node("PathLength", v.node);
        if constexpr (std::is_same_v<V, call::PathX>) wrapper(out, "PathX", v.params);
        if constexpr (std::is_same_v<V, call::PathY>) wrapper(out, "PathY", v.params);
      },
      static_cast<const FloatCall::variant&>(c));
}

void fmt_debug(std::string& out, const Position& p) {
  Record(out, "Position").field("x", p.x).field("y", p.y);
}

void fmt_debug(std::string& out, const Size& s) {
  Record(out, "Size").field("width", s.width).field("height", s.height);
}

void fmt_debug(std::string& out, const Style& s) {
  Record(out, "Style")
      .field("fill_color", s.fill_color)
      .field("stroke_color", s.stroke_color)
      .field("stroke_width", s.stroke_width)
      .field("alpha", s.alpha);
}

void fmt_debug(std::string& out, const TextStyle& s) {
  Record(out, "TextStyle")
      .field("style", s.style)
      .field("font", s.font)
      .field("font_size", s.font_size)
      .field("font_weight", s.font_weight)
      .field("italic", s.italic);
}

void fmt_debug(std::string& out, const Layout& l) {
  // Column and Row print the same three fields under their own names; any other layout alternative
  // prints as Center.
  auto lane = [&](std::string_view name, const auto& v) {
    Record(out, name).field("gap", v.gap).field("align", v.align).boolean("reserve", v.reserve);
  };
  if (auto* c = std::get_if<layout::Column>(&l)) {
    lane("Column", *c);
  } else if (auto* r = std::get_if<layout::Row>(&l)) {
    lane("Row", *r);
  } else {
    out += "Center";
  }
}

// Each kind prints its fields in declaration order, and every kind that has children lists them
// last as a NodeId list.
void fmt_debug(std::string& out, const NodeKind& k) {
  k.visit([&](const auto& v) {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, kind::Group>) {
      Record(out, "Group")
          .field("position", v.position)
          .field("size", v.size)
          .field("alpha", v.alpha)
          .field("rotation", v.rotation)
          .field("pivot_x", v.pivot_x)
          .field("pivot_y", v.pivot_y)
          .field("scale_x", v.scale_x)
          .field("scale_y", v.scale_y)
          .field("z_level", v.z_level)
          .field("clip_x", v.clip_x)
          .field("clip_y", v.clip_y)
          .field("clip_w", v.clip_w)
          .field("clip_h", v.clip_h)
          .field("layout", v.layout)
          .node_ids("children", v.children);
    } else if constexpr (std::is_same_v<V, kind::Rect> || std::is_same_v<V, kind::Ellipse>) {
      // Rect and Ellipse share one shape: the box fields followed by style.
      Record(out, std::is_same_v<V, kind::Rect> ? "Rect" : "Ellipse").box(v).field("style", v.style);
    } else if constexpr (std::is_same_v<V, kind::Path>) {
      Record(out, "Path")
          .field("style", v.style)
          .field("z_level", v.z_level)
          .field("crop_start", v.crop_start)
          .field("crop_end", v.crop_end)
          .node_ids("children", v.children);
    } else if constexpr (std::is_same_v<V, kind::Text>) {
      // The two optional string fields print as None or Some(...) through optional_text.
      Record(out, "Text")
          .field("position", v.position)
          .field("text_style", v.text_style)
          .field("z_level", v.z_level)
          .optional_text("sh_language", v.sh_language)
          .optional_text("sh_theme", v.sh_theme)
          .node_ids("children", v.children);
    } else if constexpr (std::is_same_v<V, kind::TextGroup>) {
      Record(out, "TextGroup").field("text_style", v.text_style).node_ids("children", v.children);
    } else if constexpr (std::is_same_v<V, kind::TextSpan>) {
      Record(out, "TextSpan").field("text_style", v.text_style).field("text", v.text);
    } else if constexpr (std::is_same_v<V, kind::Move> || std::is_same_v<V, kind::Line>) {
      Record(out, std::is_same_v<V, kind::Move> ? "Move" : "Line").field("position", v.position);
    } else if constexpr (std::is_same_v<V, kind::Cubic>) {
      Record(out, "Cubic")
          .field("position", v.position)
          .field("c1_x", v.c1_x)
          .field("c1_y", v.c1_y)
          .field("c2_x", v.c2_x)
          .field("c2_y", v.c2_y);
    } else if constexpr (std::is_same_v<V, kind::Close>) {
      // Close has no fields and prints as its bare name, without braces.
      out += "Close";
    } else if constexpr (std::is_same_v<V, kind::Image> || std::is_same_v<V, kind::Layer>) {
      constexpr bool kImage = std::is_same_v<V, kind::Image>;
      // A named Record is needed because the fields after the shared box and alpha differ between
      // Image and Layer. Its closing brace is written when r leaves scope, after children.
      Record r(out, kImage ? "Image" : "Layer");
      r.box(v).field("alpha", v.alpha);
      if constexpr (kImage) {
        r.field("path", v.path).field("keep_aspect", v.keep_aspect);
      } else {
        r.text("layer_name", v.layer_name);
      }
      r.node_ids("children", v.children);
    }
  });
}

}  // namespace engine
