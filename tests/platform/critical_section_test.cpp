/*
 * Checks that a critical section counts its owner's locks and that CSingleLock gives back just
 * what it took, asking from a second thread because the owner's own attempt would succeed anyway.
 */
#include "platform/critical_section.h"
#include "platform/single_lock.h"
#include "tests/platform/lock_probe.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, ReentrantForItsOwnerExclusiveForOthers)
{
    CCriticalSection section;
    CSingleLock outer(&section, 1);
    ASSERT_TRUE(outer.IsLocked());
    CSingleLock inner(&section, 0);
    EXPECT_EQ(inner.Lock(0), 1);
    EXPECT_EQ(TryFromOtherThread(&section, 0), 0);
    EXPECT_EQ(TryFromOtherThread(&section, 20), 0);

    // Two holds are open here, so one release leaves a count of one and the other thread still
    // fails.
    outer.Unlock();
    EXPECT_EQ(TryFromOtherThread(&section, 0), 0);  // still held once
    inner.Unlock();
    EXPECT_EQ(TryFromOtherThread(&section, 0), 1);
}

TEST(SingleLock, ReleasesOnEveryWayOut)
{
    CCriticalSection section;
    auto leaveEarly = [&](bool early) {
        CSingleLock lock(&section, 1);
        if (early)
            return 1;
        lock.Lock();  // held already: not taken twice
        return 0;
    };
    EXPECT_EQ(leaveEarly(true), 1);
    EXPECT_EQ(TryFromOtherThread(&section, 0), 1);
    EXPECT_EQ(leaveEarly(false), 0);
    EXPECT_EQ(TryFromOtherThread(&section, 0), 1);

    CSingleLock lock(&section, 1);
    EXPECT_EQ(lock.Unlock(), 1);
    // The lock object remembers that it gave up its hold, so a second Unlock reports 0 and
    // releases nothing.
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(TryFromOtherThread(&section, 0), 1);
}

TEST(SingleLock, NullObjectIsNeverLocked)
{
    CSingleLock lock(nullptr, 1);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(lock.Lock(), 0);
    EXPECT_EQ(lock.Unlock(), 0);
}

}  // namespace
