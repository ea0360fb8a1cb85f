#include "common/log.hpp"

#include <gtest/gtest.h>

namespace {

using common::log::Level;

TEST(LogFilter, DirectivesSelectByTargetPrefix) {
  ASSERT_TRUE(common::log::set_filter("info,engine::eval=trace"));
  EXPECT_TRUE(common::log::enabled(Level::Trace, "engine::eval"));
  EXPECT_FALSE(common::log::enabled(Level::Debug, "engine::avalue"));
  EXPECT_TRUE(common::log::enabled(Level::Info, "server"));
  EXPECT_TRUE(common::log::may_log(Level::Trace));

  ASSERT_TRUE(common::log::set_filter(""));
  EXPECT_FALSE(common::log::may_log(Level::Warn));
  EXPECT_FALSE(common::log::set_filter("engine=loud"));
  EXPECT_FALSE(common::log::may_log(Level::Warn));  // unchanged by the malformed filter
}

}  // namespace
