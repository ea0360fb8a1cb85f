/*
 * Copies of SharedStr share one object, while equal text built apart compares equal but is a
 * different object. Empty text has a use count of 0 yet still gives an empty C string. QM_TRY
 * returns an inner error from the outer function at once, and prefixed adds context in front of
 * its message.
 */
#include "common/shared_str.hpp"

#include <gtest/gtest.h>

#include "common/result.hpp"

namespace {

TEST(SharedStr, CopiesShareTheText) {
  common::SharedStr a("hello");
  common::SharedStr b = a;
  EXPECT_TRUE(a.same_object(b));
  EXPECT_EQ(a.use_count(), 2);
  EXPECT_EQ(b.view(), "hello");
  common::SharedStr c("hello");
  EXPECT_FALSE(a.same_object(c));
  EXPECT_EQ(a, c);
  EXPECT_EQ(common::SharedStr("").use_count(), 0);
  EXPECT_STREQ(common::SharedStr().c_str(), "");
}

TEST(Result, PrefixesAndPropagates) {
  auto inner = []() -> common::Result<int> { return common::Error("node NodeId(3) not found"); };
  auto outer = [&]() -> common::Result<int> {
    QM_TRY(int v, inner());
    return v + 1;
  };
  auto r = outer();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().prefixed("scene 0: ").message, "scene 0: node NodeId(3) not found");
}

}  // namespace
