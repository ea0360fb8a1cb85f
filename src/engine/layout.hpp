#pragma once
// Row, column and centre layouts. A layout moves nothing by itself: a node
// sits where its parent's layout wants it because its position asks for
// `default_x` / `default_y` (EvalContext, layout.cpp). The n-th child of a
// row begins after the n - 1 children before it; what they measure is kept
// for the frame (layout_memo.hpp), so placing every child of a row measures
// each child once.

namespace engine {

// Degrees to radians, as every 64-bit angle of the evaluator is converted.
inline constexpr double kDegToRad = 0.017453292519943295;

}  // namespace engine
