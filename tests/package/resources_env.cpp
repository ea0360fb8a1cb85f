// Loading a package evaluates its first frame, which needs the renderer's
// resources, as `play` builds them first of all.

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
