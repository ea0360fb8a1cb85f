// The data-parallel pool's size comes from QUILLMOTE_RENDER_THREADS, read
// as the batch commands read it for their own pools.

#include "platform/parallel_pool.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cstdlib>
#include <optional>

namespace {

TEST(ParallelPoolSize, ADecimalNumberAboveZeroElseTheDefault) {
  struct Case {
    const char* value;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"3", 3},
      {"+2", 2},
      {"0", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {" 4", std::nullopt},
      {"4x", std::nullopt},
      {"-1", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"70000", 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(platform::parallel_pool_size_from(c.value), c.want);
  }
}

// Each test runs in a process of its own, so the setting read here is the
// first and only one.
TEST(ParallelPoolSize, TheVariableCapsThePool) {
  ASSERT_EQ(::setenv(platform::kParallelPoolSizeVar, "2", 1), 0);
  platform::prepare_parallel_pool();
  EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 2u);
}

}  // namespace
