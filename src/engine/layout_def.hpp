#pragma once
// A group's layout: how its children are arranged in the group's box. The
// layout moves nothing by itself: a child takes its place when its x or y is
// (or contains) a `default_x` / `default_y` call.

#include <cstddef>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "engine/values.hpp"

namespace engine {

namespace layout {
// Every child centred in the group's box on both axes.
struct Center {};
// Children stacked top to bottom, `gap` apart; `align` places each across the
// column as a fraction of the free room (0 left, 0.5 centred, 1 right).
// `reserve`: a child not shown at the frame still takes its place.
struct Column {
  AttrExpr<double> gap;
  AttrExpr<double> align;
  bool reserve = false;
};
// Children side by side left to right; `align` 0 top, 0.5 centred, 1 bottom.
struct Row {
  AttrExpr<double> gap;
  AttrExpr<double> align;
  bool reserve = false;
};
}  // namespace layout

// Variant order is the tag order: "center" 0, "column" 1, "row" 2.
struct Layout : std::variant<layout::Center, layout::Column, layout::Row> {
  using variant::variant;

  static common::Result<std::size_t> variant_from_str(std::string_view tag);
};

}  // namespace engine
