// What logging costs where the evaluator calls it per node and per keyframe:
// a disabled event or span must stay at one relaxed atomic load.

#include "common/log.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using common::log::Level;

void install(const char* filter) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  common::log::install({.filter = filter, .color = false, .output = sink});
}

void BM_DisabledTraceEvent(benchmark::State& state) {
  install("debug");
  int i = 0;
  for (auto _ : state) {
    QM_TRACE("engine::eval", "node evaluated", common::log::field("id", i));
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_DisabledTraceEvent);

void BM_DisabledTraceSpan(benchmark::State& state) {
  install("debug");
  int i = 0;
  for (auto _ : state) {
    QM_SPAN(span, Level::Trace, "engine::eval", "node.eval", common::log::field("id", i));
    benchmark::DoNotOptimize(span.active());
    ++i;
  }
}
BENCHMARK(BM_DisabledTraceSpan);

// Trace is on for one target only: other targets pay the directive check.
void BM_TraceOffForThisTarget(benchmark::State& state) {
  install("info,renderer_core::glyph_cache=trace");
  int i = 0;
  for (auto _ : state) {
    QM_TRACE("engine::eval", "node evaluated", common::log::field("id", i));
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_TraceOffForThisTarget);

void BM_EnabledEventWithFields(benchmark::State& state) {
  install("debug");
  int i = 0;
  for (auto _ : state) {
    QM_DEBUG("server", "frame rendered", common::log::field("frame", i),
             common::log::debug_field("path", "a/b.png"));
    ++i;
  }
}
BENCHMARK(BM_EnabledEventWithFields);

}  // namespace

BENCHMARK_MAIN();
