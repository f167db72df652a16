#include "host/login_throttle.h"

#include <gtest/gtest.h>

namespace {

time_t fakeNow = 1000000;

time_t FakeClock()
{
    return fakeNow;
}

}  // namespace

TEST(LoginThrottle, LocksAnAddressAfterTooManyFailuresInTheWindow)
{
    fakeNow = 1000000;
    CLoginThrottle throttle(FakeClock);
    for (int i = 1; i < CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure("192.0.2.1");
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 0);
    throttle.RecordFailure("192.0.2.1");
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 1);
    EXPECT_EQ(throttle.IsLocked("192.0.2.2"), 0) << "other addresses are not affected";

    fakeNow += CLoginThrottle::kLockSeconds - 1;
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 1);
    fakeNow += 1;
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 0);
    throttle.RecordFailure("192.0.2.1");
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 0) << "the count starts again after a lock";
}

TEST(LoginThrottle, FailuresOutsideTheWindowOrBeforeASuccessDoNotAddUp)
{
    fakeNow = 2000000;
    CLoginThrottle throttle(FakeClock);
    for (int i = 1; i < CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure("a");
    fakeNow += CLoginThrottle::kWindowSeconds;
    throttle.RecordFailure("a");
    EXPECT_EQ(throttle.IsLocked("a"), 0);

    for (int i = 1; i < CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure("b");
    throttle.RecordSuccess("b");
    throttle.RecordFailure("b");
    EXPECT_EQ(throttle.IsLocked("b"), 0);
}

TEST(LoginThrottle, ManyAddressesStayWithinTheLimitAndKeepTheLockedOne)
{
    fakeNow = 3000000;
    CLoginThrottle throttle(FakeClock);
    for (int i = 0; i < CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure("locked");
    fakeNow += CLoginThrottle::kWindowSeconds;
    for (size_t i = 0; i < CLoginThrottle::kMaxAddresses + 10; ++i)
        throttle.RecordFailure(std::to_string(i).c_str());
    EXPECT_EQ(throttle.IsLocked("locked"), 1);
}
