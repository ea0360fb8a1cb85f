#pragma once
// Small animations for the tests of the frame road.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/animdef.hpp"

namespace qm_test {

// A scene of `frames` frames, `width` × 18, with one square; from frame
// `fails_from` on, a node whose x has no value makes the frame fail.
inline std::shared_ptr<const engine::Animation> square_animation(std::uint32_t frames,
                                                                 const std::string& width,
                                                                 std::uint32_t fails_from = 1000) {
  const std::string json = R"({"scene": {"frames": )" + std::to_string(frames) +
                           R"(, "fill_color": "#204060", "width": )" + width +
                           R"(, "height": 18, "children": [1, 2]}, "nodes": [
        {"id": 1, "kind": "rect", "x": 2, "y": 4, "width": 8, "height": 8, "z_level": 0,
         "fill_color": "white", "stroke_color": "", "stroke_width": 0, "alpha": 1},
        {"id": 2, "kind": "rect", "start": )" +
                           std::to_string(fails_from) +
                           R"(, "y": 0, "width": 2, "height": 2, "z_level": 0, "x": {"values": []},
         "fill_color": "red", "stroke_color": "", "stroke_width": 0, "alpha": 1}]})";
  auto parsed = engine::parse_animation(json);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return parsed.ok() ? std::move(parsed).value() : nullptr;
}

}  // namespace qm_test
