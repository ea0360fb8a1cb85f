#include "renderer_core/resources.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace renderer_core {

namespace {
std::once_flag g_once;
const Resources* g_resources = nullptr;
}  // namespace

void Resources::init() {
  std::call_once(g_once, [] { g_resources = new Resources(); });
}

const Resources& Resources::get() {
  if (!g_resources) {
    std::fputs("renderer_core::Resources::init() must be called before rendering\n", stderr);
    std::abort();
  }
  return *g_resources;
}

}  // namespace renderer_core
