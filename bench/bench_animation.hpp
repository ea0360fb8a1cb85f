#pragma once
// Animations of the evaluator benchmarks, parsed from generated JSON text.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "engine/animdef.hpp"

namespace bench_animation {

// The animation of `text`; a generator that writes JSON the reader refuses
// is a bug of the benchmark, which then stops with the reader's message.
inline std::shared_ptr<const engine::Animation> parse(const std::string& text) {
  auto r = engine::parse_animation(text);
  if (!r.ok()) {
    std::fprintf(stderr, "bench animation: %s\n", r.error().message.c_str());
    std::abort();
  }
  return std::move(r).value();
}

}  // namespace bench_animation
