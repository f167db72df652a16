// The Attachments process's expiry pass on its own thread: the main loop
// never waits for it, it works from the settings it started with, it ends
// before its process does, and attachments added meanwhile survive it.
#include "tests/mailcore/attach_fixture.h"
#include "platform/thread.h"

#include "platform/single_lock.h"
#include "storage/bin_store_entry.h"
#include "storage/storage_result.h"
#include "tests/support/wait_until.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Makes every instance of the store seconds older than it is.
void AgeStore(CBinStore& store, int64_t seconds)
{
    store.ForEachEntry([&](CBinStoreEntry& entry) {
        for (CBinStoreInstance& instance : entry.instances)
            instance.add -= seconds;
        ASSERT_EQ(entry.WriteMeta(-1), kStorageOk);
    });
}

int32_t LiveInstances(CBinStore& store)
{
    int32_t live = 0;
    store.ForEachEntry([&](CBinStoreEntry& entry) { live += entry.LiveInstances(); });
    return live;
}

class AttachExpiryTest : public ::testing::Test, public AttachHarness {
protected:
    // Stores count different contents straight into the process's store, an
    // hour older than now; their ids in order.
    std::vector<std::string> StoreOld(int count, int seed = 0)
    {
        std::vector<std::string> ids;
        CBinStore& store = *process->Store();
        for (int i = 0; i < count; ++i) {
            const std::string path = folder.Write("in/old" + std::to_string(seed + i), AttachBytes(2000, seed + i));
            std::string id;
            EXPECT_EQ(store.AddFile("old.bin", path.c_str(), "application/octet-stream", "", &id, nullptr, nullptr,
                                    false),
                      kStorageOk);
            ids.push_back(id);
        }
        AgeStore(store, 3600);
        return ids;
    }

    // Removals sync; the pass, not the disk, is under test.
    TempFolder folder{TempFolder::MemoryBase()};
};

}  // namespace

// IdleWork returns while the pass waits for the store (its lock held here);
// a reconfiguration meanwhile neither changes the running pass nor starts a
// second one; once the lock is free the pass expires what it found.
TEST_F(AttachExpiryTest, IdleWorkStartsThePassOnItsOwnThreadAndReturnsAtOnce)
{
    ConfigureIn(folder.Path(), "StoreMinSize=1\nStoreExpiry=1800\nStoreExpireAction=Delete\n");
    StoreOld(3);
    {
        CSingleLock hold(process->Store()->GetLock(), 1);
        process->IdleWork(0);
        EXPECT_TRUE(process->ExpiryRunning());
        EXPECT_EQ(Counter("AttachExpired"), 0);
        config.LoadText("[Attach]\nStoreExpireAction=None\n");
        ASSERT_EQ(process->Configure(&config, descriptor.root, 0), 1);
        process->IdleWork(0);
        EXPECT_TRUE(process->ExpiryRunning());
    }
    ASSERT_TRUE(WaitUntil([&] { return !process->ExpiryRunning(); }));
    EXPECT_EQ(Counter("AttachExpired"), 3);
    EXPECT_EQ(LiveInstances(*process->Store()), 0);
    EXPECT_TRUE(process->Lines().Has("Expired 3 stored attachments"));
    // The next pass, due at once after a configuration, takes the new settings.
    StoreOld(2, 10);
    ASSERT_EQ(process->Configure(&config, descriptor.root, 0), 1);
    process->IdleWork(0);
    ASSERT_TRUE(WaitUntil([&] { return !process->ExpiryRunning(); }));
    EXPECT_EQ(Counter("AttachExpired"), 3);
    EXPECT_EQ(LiveInstances(*process->Store()), 2);
}

// The store and the process's log and counters go only after the pass has
// stopped; every instance is then either expired and counted or still whole.
// (Run under the sanitizers, a pass outliving them would be reported.)
TEST_F(AttachExpiryTest, DestroyingTheProcessDuringAPassStopsIt)
{
    for (const char* action : {"Delete", "Move"}) {
        SCOPED_TRACE(action);
        std::filesystem::remove_all(folder.Path("data"));
        std::filesystem::remove_all(folder.Path("temp/expired"));
        ConfigureIn(folder.Path(), std::string("StoreExpiry=1800\nStoreExpireAction=") + action + "\n");
        const int32_t before = Counter("AttachExpired");
        const std::vector<std::string> ids = StoreOld(60);
        process->IdleWork(0);
        process.reset();

        const int32_t expired = Counter("AttachExpired") - before;
        CBinStore store;
        store.CreateLock(1);
        store.SetIdSecret(kSecret);
        ASSERT_EQ(store.Open(folder.Path("data/attachments").c_str(), folder.Path("temp/attachments").c_str()),
                  kStorageOk);
        int32_t whole = 0;
        for (const std::string& id : ids) {
            CBinStore::FileInfo info;
            if (store.GetFileInfo(id.c_str(), info) == kStorageOk && std::filesystem::exists(info.contentPath))
                ++whole;
        }
        EXPECT_EQ(whole + expired, static_cast<int32_t>(ids.size()));
    }
}

// While another thread adds attachments, some of them the same bytes as
// instances that are due, the pass takes only what is due: every content
// that a younger instance needs stays, also when Move would take the
// content of an entry whose old instances all go.
TEST_F(AttachExpiryTest, AttachmentsAddedDuringAPassAreKept)
{
    for (const char* action : {"Delete", "Move"}) {
        SCOPED_TRACE(action);
        std::filesystem::remove_all(folder.Path("data"));
        ConfigureIn(folder.Path(), std::string("StoreExpiry=1800\nStoreExpireAction=") + action + "\n");
        const int32_t before = Counter("AttachExpired");
        constexpr int kContents = 40;
        StoreOld(kContents);

        CBinStore& store = *process->Store();
        std::vector<std::string> young;
        CThread adder("Adder");
        adder.StartBody([&](std::stop_token) {
            // Same bytes as the old ones (an instance joins their entry), then
            // new ones.
            for (int i = 0; i < 2 * kContents; ++i) {
                const std::string path = folder.Write("in/young" + std::to_string(i), AttachBytes(2000, i));
                std::string id;
                if (store.AddFile("young.bin", path.c_str(), "application/octet-stream", "", &id, nullptr, nullptr,
                                  false) >= 0)
                    young.push_back(id);
            }
        });
        const int32_t expired = process->Expire(time(nullptr));
        adder.Join();

        EXPECT_EQ(expired, kContents);
        EXPECT_EQ(Counter("AttachExpired") - before, kContents);
        ASSERT_EQ(young.size(), 2u * kContents);
        for (size_t i = 0; i < young.size(); ++i) {
            CBinStore::FileInfo info;
            ASSERT_EQ(store.GetFileInfo(young[i].c_str(), info), kStorageOk) << i;
            EXPECT_EQ(TempFolder::ReadPath(info.contentPath), AttachBytes(2000, static_cast<int>(i))) << i;
        }
        EXPECT_EQ(LiveInstances(store), 2 * kContents);
    }
}
