// Natural sizes and span offsets lay text out, which needs the renderer's
// resources, as the process builds them at start.

#include <gtest/gtest.h>

#include "renderer_core/resources.hpp"

namespace {

class RenderResources : public ::testing::Environment {
 public:
  void SetUp() override { renderer_core::Resources::init(); }
};

[[maybe_unused]] ::testing::Environment* const kResources =
    ::testing::AddGlobalTestEnvironment(new RenderResources);

}  // namespace
