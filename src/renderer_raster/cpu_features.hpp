#pragma once
// What the processor offers beyond the x86-64 baseline (SSE2), asked once
// per process. Routines compiled for a wider instruction set
// ([[gnu::target]]) run only where these say so; elsewhere both say no.

namespace renderer_raster {

#if defined(__x86_64__) && defined(__GNUC__)
[[nodiscard]] inline bool has_avx() {
  static const bool yes = __builtin_cpu_supports("avx");
  return yes;
}
[[nodiscard]] inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#else
[[nodiscard]] inline bool has_avx() {
  return false;
}
[[nodiscard]] inline bool has_avx2() {
  return false;
}
#endif

}  // namespace renderer_raster
