/*
 * Exercises a named lock backed by a file, name.lock in a given folder, from threads, from a
 * second process and with names or files that must be turned down. Within a process, objects for
 * the same file share one lock that belongs to a thread and is counted; between processes it ends
 * with the holder at the latest. The fixture gives a test its own temporary folder, and
 * TryFromOtherThread or a forked child plays the rival.
 */
#include "platform/shared_mutex.h"
#include "platform/single_lock.h"
#include "tests/platform/lock_probe.h"
#include "tests/support/other_thread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class SharedMutexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quarn-mutex-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string folder;
};

TEST_F(SharedMutexTest, OneOwningThreadPerProcess)
{
    CSharedMutex first(0, "quarn", folder.c_str());
    CSharedMutex second(0, "quarn", folder.c_str());
    ASSERT_TRUE(first.IsCreated());
    EXPECT_TRUE(fs::exists(fs::path(folder) / "quarn.lock"));

    CSingleLock outer(&first, 1);
    ASSERT_TRUE(outer.IsLocked());
    // The same file through another object is the same lock, held already.
    CSingleLock inner(&second, 0);
    EXPECT_EQ(inner.Lock(0), 1);
    EXPECT_EQ(TryFromOtherThread(&second, 0), 0);
    EXPECT_EQ(TryFromOtherThread(&first, 30), 0);

    RunOnOtherThread([&] { EXPECT_EQ(first.Unlock(), 0); });  // not its owner
    inner.Unlock();
    // Neither the foreign Unlock nor the inner one has freed the lock: the owner's count went from
    // two to one.
    EXPECT_EQ(TryFromOtherThread(&first, 0), 0);
    outer.Unlock();
    EXPECT_EQ(TryFromOtherThread(&second, 0), 1);
}

TEST_F(SharedMutexTest, InitiallyOwnedByTheCreatingThread)
{
    CSharedMutex owned(1, "service", folder.c_str());
    EXPECT_EQ(TryFromOtherThread(&owned, 0), 0);
    EXPECT_EQ(owned.Unlock(), 1);
    EXPECT_EQ(owned.Unlock(), 0);
    EXPECT_EQ(TryFromOtherThread(&owned, 0), 1);

    CSharedMutex other(0, "other", folder.c_str());
    EXPECT_EQ(TryFromOtherThread(&other, 0), 1);  // another name is another lock
}

TEST_F(SharedMutexTest, HeldAgainstOtherProcessesUntilTheHolderDies)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        alarm(120);  // never outlive a test that failed before killing it
        CSharedMutex held(1, "quarn", folder.c_str());
        // The constructor took the lock already; this second Lock succeeds at once for the owner
        // and so confirms it.
        char owned = held.Lock(0) ? '1' : '0';
        if (write(ready[1], &owned, 1) != 1)
            _exit(1);
        // The parent's SIGKILL ends this wait without running destructors, so the release must
        // come from the death of the process.
        pause();
        _exit(0);
    }
    char owned = 0;
    // Blocks until the child has tried for the lock; otherwise the parent could get there first.
    ASSERT_EQ(read(ready[0], &owned, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(owned, '1');

    // Opened only after the fork, so this is a lock of another process.
    CSharedMutex mine(0, "quarn", folder.c_str());
    EXPECT_EQ(mine.Lock(0), 0);
    EXPECT_EQ(mine.Lock(50), 0);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(mine.Lock(10000), 1);
    EXPECT_EQ(mine.Unlock(), 1);
}

TEST_F(SharedMutexTest, UnsafeNamesGiveNoLock)
{
    for (const char* name : {static_cast<const char*>(nullptr), "", ".", "..", "../x", "a/b", "a\\b"}) {
        CSharedMutex bad(1, name, folder.c_str());
        EXPECT_FALSE(bad.IsCreated()) << (name ? name : "(null)");
        EXPECT_EQ(bad.Lock(0), 0);
        EXPECT_EQ(bad.Unlock(), 0);
    }
    EXPECT_TRUE(fs::is_empty(folder));
    // "../x" would put its file here if the name were joined to the folder unchecked.
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "x.lock"));
}

TEST_F(SharedMutexTest, MissingFolderIsMadeDefaultIsDataBelowWorkingFolder)
{
    std::string nested = folder + "/locks";
    CSharedMutex inNew(0, "quarn", nested.c_str());
    EXPECT_TRUE(inNew.IsCreated());
    EXPECT_TRUE(fs::exists(fs::path(nested) / "quarn.lock"));

    // The working folder changes for the whole process, so look in a child.
    pid_t child = fork();
    if (child == 0) {
        bool ok = chdir(folder.c_str()) == 0;
        CSharedMutex byDefault(0, "service");
        ok = ok && byDefault.IsCreated() && byDefault.Lock(0) == 1 && fs::exists("data/service.lock");
        // _exit skips the fixture's TearDown, which would delete the folder under the parent. The
        // status carries the result, since a failed expectation in the child would not reach the
        // parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SharedMutexTest, LinkInPlaceOfTheLockFileIsRefused)
{
    // The link points at nothing, so opening through it with creation would make target; its
    // absence below shows the link was not followed.
    fs::path target = fs::path(folder) / "target";
    fs::create_symlink(target, fs::path(folder) / "quarn.lock");
    CSharedMutex linked(0, "quarn", folder.c_str());
    EXPECT_FALSE(linked.IsCreated());
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
