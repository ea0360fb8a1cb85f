#pragma once
// The renderer's resources, built once before a test program's first test,
// as the process builds them at start: for the tests that evaluate or draw.
// Included by one file of each test program that needs them.

#include <gtest/gtest.h>

#include "renderer_core/resources.hpp"

namespace qm_test {

class RenderResources : public ::testing::Environment {
 public:
  void SetUp() override { renderer_core::Resources::init(); }
};

[[maybe_unused]] inline ::testing::Environment* const kRenderResources =
    ::testing::AddGlobalTestEnvironment(new RenderResources);

}  // namespace qm_test
