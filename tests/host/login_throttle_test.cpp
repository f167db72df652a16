/*
 * Checks when repeated login failures lock an address, when the lock ends and which addresses
 * share one count. The throttle reads its time from ThrottleClock, so a test sets throttleNow
 * before it creates a throttle and moves time by adding to it.
 */
#include "host/login_throttle.h"
#include "throttle_clock.h"

#include <gtest/gtest.h>

TEST(LoginThrottle, LocksAnAddressAfterTooManyFailuresInTheWindow)
{
    throttleNow = 1000000;
    CLoginThrottle throttle(ThrottleClock);
    // Starting at 1 records one failure fewer than the limit, so the next one locks.
    for (int i = 1; i < CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure("192.0.2.1");
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 0);
    throttle.RecordFailure("192.0.2.1");
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 1);
    EXPECT_EQ(throttle.IsLocked("192.0.2.2"), 0) << "other addresses are not affected";

    // The lock covers kLockSeconds - 1 seconds after the last failure and is over at exactly
    // kLockSeconds.
    throttleNow += CLoginThrottle::kLockSeconds - 1;
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 1);
    throttleNow += 1;
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 0);
    throttle.RecordFailure("192.0.2.1");
    EXPECT_EQ(throttle.IsLocked("192.0.2.1"), 0) << "the count starts again after a lock";
}

TEST(LoginThrottle, FailuresOutsideTheWindowOrBeforeASuccessDoNotAddUp)
{
    throttleNow = 2000000;
    CLoginThrottle throttle(ThrottleClock);
    for (int i = 1; i < CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure("a");
    // Moving on by exactly the window length already puts the earlier failures outside it.
    throttleNow += CLoginThrottle::kWindowSeconds;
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
    throttleNow = 3000000;
    CLoginThrottle throttle(ThrottleClock);
    for (int i = 0; i < CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure("locked");
    // The window has passed but the lock still holds, so the entry must not be dropped as
    // outdated.
    throttleNow += CLoginThrottle::kWindowSeconds;
    // Ten addresses more than the limit force entries out, and the locked one must not be among
    // them.
    for (size_t i = 0; i < CLoginThrottle::kMaxAddresses + 10; ++i)
        throttle.RecordFailure(std::to_string(i).c_str());
    EXPECT_EQ(throttle.IsLocked("locked"), 1);
}

TEST(LoginThrottle, AddressesOnePartyHoldsCountAsOne)
{
    struct Case {
        const char* address;
        const char* key;
    } cases[] = {
        {"127.0.0.1", "127.0.0.0/8"},
        {"127.3.2.1", "127.0.0.0/8"},
        {"::1", "127.0.0.0/8"},
        {"::ffff:127.0.0.9", "127.0.0.0/8"},
        {"192.0.2.1", "192.0.2.1"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"Unknown", "Unknown"},
    };
    // Loopback addresses share one key, IPv4-mapped addresses count as their IPv4 form, and other
    // IPv6 addresses are cut to their first 64 bits.
    for (const Case& c : cases)
        EXPECT_EQ(CLoginThrottle::AddressKey(c.address), c.key) << c.address;

    throttleNow = 4000000;
    CLoginThrottle throttle(ThrottleClock);
    // Each failure comes from a different loopback address, yet they add up; the return value
    // turns 1 with the failure that locks.
    for (int i = 1; i < CLoginThrottle::kMaxFailures; ++i)
        EXPECT_EQ(throttle.RecordFailure(("127.0.0." + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(throttle.RecordFailure("127.0.0.200"), 1) << "the last failure allowed locks";
    EXPECT_EQ(throttle.IsLocked("127.9.9.9"), 1);
    EXPECT_EQ(throttle.IsLocked("::1"), 1);

    for (int i = 1; i <= CLoginThrottle::kMaxFailures; ++i)
        throttle.RecordFailure(("2001:db8:1:2::" + std::to_string(i)).c_str());
    EXPECT_EQ(throttle.IsLocked("2001:db8:1:2:abcd::1"), 1);
    EXPECT_EQ(throttle.IsLocked("2001:db8:1:3::1"), 0);
}
