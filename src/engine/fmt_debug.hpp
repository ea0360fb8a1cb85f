#pragma once
// The diagnostic text of every model value: one line naming the type or
// variant and listing its fields in declaration order, as error messages
// embed it ("node NodeId(7) not found", "expected path node, got Rect { ... }").
// Each overload appends to `out`.

#include <span>
#include <string>

#include "engine/layout_def.hpp"
#include "engine/nodes.hpp"
#include "engine/values.hpp"

namespace engine {

// NodeId and FrameId share one integer type, hence the named forms.
void fmt_debug_node_id(std::string& out, NodeId id);                     // NodeId(7)
void fmt_debug_frame_id(std::string& out, FrameId id);                   // FrameId(12)
void fmt_debug_node_ids(std::string& out, std::span<const NodeId> ids);  // [NodeId(1), NodeId(4)]
std::string node_id_debug(NodeId id);

void fmt_debug(std::string& out, const Color& c);  // Color(Color(Color { r: 1.0, ... }))
void fmt_debug(std::string& out, Transition t);
void fmt_debug(std::string& out, const Expr<double>& e);
void fmt_debug(std::string& out, const Expr<Color>& e);
void fmt_debug(std::string& out, const Expr<bool>& e);
void fmt_debug(std::string& out, const Expr<SharedStr>& e);
void fmt_debug(std::string& out, const AnimatedValue<double>& v);
void fmt_debug(std::string& out, const AnimatedValue<Color>& v);
void fmt_debug(std::string& out, const AnimatedValue<bool>& v);
void fmt_debug(std::string& out, const AnimatedValue<SharedStr>& v);
void fmt_debug(std::string& out, const FloatCall& c);
void fmt_debug(std::string& out, const FloatParamsPair& p);
void fmt_debug(std::string& out, const CallParamsPathPoint& p);
void fmt_debug(std::string& out, const CallParamsNodeTransform& p);
void fmt_debug(std::string& out, const Position& p);
void fmt_debug(std::string& out, const Size& s);
void fmt_debug(std::string& out, const Style& s);
void fmt_debug(std::string& out, const TextStyle& s);
void fmt_debug(std::string& out, const Layout& l);
void fmt_debug(std::string& out, const NodeKind& k);

template <class T>
void fmt_debug(std::string& out, const AttrExpr<T>& a) {
  out += "AttrExpr(";
  fmt_debug(out, a.expr);
  out += ')';
}

template <class T>
std::string to_debug(const T& value) {
  std::string s;
  fmt_debug(s, value);
  return s;
}

}  // namespace engine
