/*
 * Runs the thread self-test with an argument of 20 and expects zero.
 */
#include "foundation/system/thread_self_test.h"

#include <gtest/gtest.h>

namespace {

TEST(ThreadSelfTest, Passes)
{
    EXPECT_EQ(TestThreadClass(20), 0);
}

}  // namespace
