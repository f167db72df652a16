/*
 * Checks that the holder owns exactly one lock at a time and deletes it when another replaces it
 * or the holder ends. Deletions are counted by a lock that raises a counter in its destructor, and
 * whether a lock is really held is tested by trying it from a second thread.
 */
#include "foundation/system/lock_holder.h"
#include "platform/critical_section.h"
#include "platform/shared_mutex.h"
#include "platform/single_lock.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A lock that counts how many of its kind were deleted.
class CountedLock : public CCriticalSection {
public:
    explicit CountedLock(int& deletions) : deleted(deletions) {}
    ~CountedLock() override { ++deleted; }

private:
    int& deleted;
};

// Returns 1 if another thread got the lock, 0 if not, and -1 if its body never ran. A second
// thread is needed because the owner may lock a critical section again. Join comes before taken is
// read.
int TryFromOtherThread(CSyncObject* object)
{
    int taken = -1;
    CThread other("Other");
    other.StartBody([&](std::stop_token) {
        CSingleLock lock(object, 0);
        taken = lock.Lock(0);
    });
    other.Join();
    return taken;
}

TEST(LockHolder, OwnsACriticalSectionFromTheStart)
{
    CLockHolder holder;
    ASSERT_NE(dynamic_cast<CCriticalSection*>(holder.GetLock()), nullptr);
    CSingleLock lock(holder.GetLock(), 1);
    CSingleLock again(holder.GetLock(), 0);
    EXPECT_EQ(again.Lock(0), 1);
    EXPECT_EQ(TryFromOtherThread(holder.GetLock()), 0);
}

TEST(LockHolder, SetLockDeletesTheHeldLock)
{
    int deleted = 0;
    {
        CLockHolder holder;
        auto* first = new CountedLock(deleted);
        auto* second = new CountedLock(deleted);
        holder.SetLock(first);
        EXPECT_EQ(holder.GetLock(), first);
        // Deleting first here would leave the holder with a dangling pointer.
        holder.SetLock(first);  // the same lock again is kept
        EXPECT_EQ(deleted, 0);
        holder.SetLock(second);
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(holder.GetLock(), second);
        // Null does not leave the holder empty: second is deleted and a new critical section takes
        // its place.
        holder.SetLock(nullptr);
        EXPECT_EQ(deleted, 2);
        EXPECT_NE(dynamic_cast<CCriticalSection*>(holder.GetLock()), nullptr);
        // Nothing replaces this one, so the holder's destructor makes the third deletion.
        holder.SetLock(new CountedLock(deleted));
    }
    EXPECT_EQ(deleted, 3);
}

TEST(LockHolder, HoldsASharedMutex)
{
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "quarn-holder-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    {
        CLockHolder holder;
        holder.SetLock(new CSharedMutex(0, "store", folder.c_str()));
        CSingleLock lock(holder.GetLock(), 1);
        ASSERT_TRUE(lock.IsLocked());
        EXPECT_EQ(TryFromOtherThread(holder.GetLock()), 0);
        lock.Unlock();
        // Success after the unlock shows that the earlier 0 came from the held lock and not from a
        // mutex that never works.
        EXPECT_EQ(TryFromOtherThread(holder.GetLock()), 1);
    }
    fs::remove_all(folder);
}

}  // namespace
