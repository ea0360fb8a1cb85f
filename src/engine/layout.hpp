#pragma once
// Row, column and centre layouts. A layout moves nothing by itself: a node
// sits where its parent's layout wants it because its position asks for
// `default_x` / `default_y` (EvalContext, layout.cpp), and nothing is kept
// between two such questions, so the n-th child of a row measures the n - 1
// children before it every time it is placed.

namespace engine {

// Degrees to radians, as every 64-bit angle of the evaluator is converted.
inline constexpr double kDegToRad = 0.017453292519943295;

}  // namespace engine
