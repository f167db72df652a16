// Retention of a mirrored store (maximum, reap and purge ages) and its
// mirror thread, against the header database with a clock the test drives.
#include "core/config/config.h"
#include "platform/critical_section.h"
#include "platform/single_lock.h"
#include "storage/email_header_result.h"
#include "storage/email_store_mirror.h"
#include "storage/email_store_retention.h"
#include "tests/storage/email_header_fixture.h"
#include "tests/support/wait_until.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Ages are configured in days and read back in seconds.
constexpr time_t kDay = 86400;

// A folder of messages held in memory: names with file times and rows.
class FakeFolder : public CMirrorSource {
public:
    // Adds a file behind those already there. The mutex is not recursive, so no other method may
    // call this while holding it.
    void Add(const std::string& name, time_t fileTime)
    {
        std::lock_guard<std::mutex> guard(mutex);
        files.push_back({name, fileTime});
    }
    bool FirstOlderThan(time_t before, std::string& name, time_t& fileTime) override
    {
        walk = 0;
        return NextOlderThan(before, name, fileTime);
    }
    // Continues the walk from where the last call stopped. The position is an index, not an
    // iterator, so files added during a pass do not invalidate it and are still reached. A file
    // whose time equals the limit is not older and is passed over.
    bool NextOlderThan(time_t before, std::string& name, time_t& fileTime) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (; walk < files.size(); ++walk) {
            if (files[walk].second < before) {
                name = files[walk].first;
                // The increment moves past the file being returned, otherwise the next call would
                // return the same one again.
                fileTime = files[walk++].second;
                return true;
            }
        }
        return false;
    }
    bool ReadRow(const std::string& name, EmailHeaderRow& row) override
    {
        row = HeaderTestRow(name);
        // Called with the mutex free, because the hook may call Add, which takes it.
        if (whileReading)
            whileReading(name);
        return true;
    }
    void SetCount(int32_t value) override { count = value; }
    // Only records the name. The file stays in the list, so a later walk would still find it.
    void RemoveFile(const char* name) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        removed.insert(name);
    }
    // Returns a copy made under the mutex, so a test can look at it while the mirror thread goes
    // on removing files.
    std::set<std::string> Removed()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return removed;
    }

    // Stays -1 until a pass reports its count, and is atomic because the mirror thread may write
    // it while the test reads.
    std::atomic<int32_t> count{-1};
    // Runs as the mirror reads a row, outside the store's lock: the store's
    // own work meanwhile.
    std::function<void(const std::string&)> whileReading;

private:
    std::mutex mutex;
    std::vector<std::pair<std::string, time_t>> files;
    size_t walk = 0;
    std::set<std::string> removed;
};

class RetentionTest : public HeaderDbTest {
protected:
    // The base comes first because the retention object takes the store by reference. At the end
    // the order turns round: this class's members are destroyed before the base's store.
    void SetUp() override
    {
        HeaderDbTest::SetUp();
        storeId = Register("error");
        retentionOwned = std::make_unique<CEmailStoreRetention>(*store, &storeLock);
        retentionOwned->SetStoreId(storeId);
    }

    // Lists the rows as "name=state " in order of name, with 2 for live, 1 for deleted and 0 for
    // rows to purge. Every entry ends with a blank, so expected texts do too.
    std::string States()
    {
        std::string text;
        std::unique_ptr<CEmailHeaderQuery> cursor;
        EmailHeaderFilter filter;
        filter.storeId = storeId;
        filter.sortKeys = "uid";
        EXPECT_EQ(store->QuerySorted(filter, &cursor), kHeaderOk);
        // The cursor already stands on the first row, and is empty if there is none, so the loop
        // reads before it calls Next. Leaving the function deletes the cursor and with it the lock
        // it holds.
        for (int more = cursor ? kHeaderOk : kHeaderNoRow; more == kHeaderOk; more = cursor->Next())
            text += std::string(cursor->Text(kHeaderColName)) + "=" + cursor->Text(kHeaderColFlags) + " ";
        return text;
    }

    CEmailStoreRetention::FileRemover Remover()
    {
        return [this](const char* name) { folderFake.RemoveFile(name); };
    }

    // One lock for the retention object and the mirrors, as they work on the same store.
    CCriticalSection storeLock;
    std::unique_ptr<CEmailStoreRetention> retentionOwned;
    CEmailStoreRetention& retention() { return *retentionOwned; }
    FakeFolder folderFake;
    int64_t storeId = 0;
};

TEST_F(RetentionTest, AMessageBeyondTheMaximumMarksTheOldestActiveRowDeleted)
{
    // A maximum of 3, reaping off, and -1 for both ages, so nothing but the maximum can change a
    // state.
    retention().Configure(3, false, -1, -1);
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(store->InsertHeader(storeId, HeaderTestRow(name)), kHeaderOk);
        HeaderTestNow() += 10;
    }
    // The argument is the number of messages the store reports. With 2 there is still room below
    // the maximum of 3, so nothing changes although the database holds three live rows.
    EXPECT_EQ(retention().EnforceMaximum(2), 0);
    EXPECT_EQ(States(), "a=2 b=2 c=2 ");
    // At 3 the maximum is reached, and the row with the oldest change, a, is marked to make room
    // for the next message. A repeated call finds two live rows and marks none.
    EXPECT_EQ(retention().EnforceMaximum(3), 0);
    EXPECT_EQ(States(), "a=1 b=2 c=2 ");
    // The deleted row no longer counts as active.
    EXPECT_EQ(retention().EnforceMaximum(3), 0);
    EXPECT_EQ(States(), "a=1 b=2 c=2 ");
}

TEST_F(RetentionTest, ReapedAfterSevenDaysAndPurgedWithTheFileThirtyDaysLater)
{
    retention().Configure(100000, true, 7, 30);
    ASSERT_EQ(store->InsertHeader(storeId, HeaderTestRow("old")), kHeaderOk);
    // After 8 days old is past the reap age of 7 and becomes deleted, while new has just arrived.
    // Nothing is removed yet, so the result is 0.
    HeaderTestNow() += 8 * kDay;
    ASSERT_EQ(store->InsertHeader(storeId, HeaderTestRow("new")), kHeaderOk);
    EXPECT_EQ(retention().ApplyRetention(HeaderTestNow(), 4, Remover()), 0);
    EXPECT_EQ(States(), "new=2 old=1 ");

    // The purge age runs from the change of state, not from the insert. On day 37 old has been
    // deleted for 29 days and stays, while new, now 29 days old, is reaped.
    HeaderTestNow() += 29 * kDay;
    EXPECT_EQ(retention().ApplyRetention(HeaderTestNow(), 4, Remover()), 0);
    EXPECT_EQ(States(), "new=1 old=1 ");
    EXPECT_TRUE(folderFake.Removed().empty());

    // On day 39 old has been deleted for 31 days, and its row and file go in the same call. new
    // has been deleted for 2 days and remains.
    HeaderTestNow() += 2 * kDay;
    EXPECT_EQ(retention().ApplyRetention(HeaderTestNow(), 4, Remover()), 1);
    EXPECT_EQ(States(), "new=1 ");
    EXPECT_EQ(folderFake.Removed(), std::set<std::string>{"old"});
}

TEST_F(RetentionTest, ReapAgeNeedsReapOnAndPurgeAgeWorksAlone)
{
    retention().Configure(100000, false, 7, 30);
    EXPECT_EQ(retention().GetReapAge(), -1);
    EXPECT_EQ(retention().GetPurgeAge(), 30 * kDay);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(store->InsertHeader(storeId, HeaderTestRow("m" + std::to_string(i))), kHeaderOk);
    // Five rows are deleted at once, one more than a call may purge. m5 stays live through all of
    // it because reaping is off, although it grows just as old.
    ASSERT_EQ(store->SetStatusByNames(*HeaderTestList({"m0", "m1", "m2", "m3", "m4"}), kHeaderDeleted), kHeaderOk);
    HeaderTestNow() += 31 * kDay;
    // At most four purged messages go per call.
    EXPECT_EQ(retention().ApplyRetention(HeaderTestNow(), 4, Remover()), 1);
    EXPECT_EQ(folderFake.Removed().size(), 4u);
    EXPECT_EQ(retention().ApplyRetention(HeaderTestNow(), 4, Remover()), 1);
    EXPECT_EQ(States(), "m5=2 ");
    EXPECT_EQ(retention().ApplyRetention(HeaderTestNow(), 4, Remover()), 0);
}

TEST_F(RetentionTest, SettingsAreReadWithTheKeyPrefixAndTheReapAgeOnlyWithReapOn)
{
    CConfig config;
    ASSERT_EQ(config.LoadText("[smtpsender]\nerrorstoremax=3\nerrorstorereap=0\nerrorstorereapage=7\n"
                              "errorstorepurgeage=30\nstoremax=9\nstorereap=1\nstorereapage=2\n"),
              0);
    // The prefix "error" is put before the key names, as in errorstoremax. The reap age of 7 is in
    // the text, but errorstorereap=0 turns it off and it reads as -1.
    retention().Configure(config, nullptr, "smtpsender", "error");
    EXPECT_EQ(retention().GetMaxActive(), 3);
    EXPECT_EQ(retention().GetReapAge(), -1);
    EXPECT_EQ(retention().GetPurgeAge(), 30 * kDay);

    CEmailStoreRetention sent(*store, &storeLock);
    // A null prefix reads the plain keys, storemax and the others, from the same section. There is
    // no storepurgeage, so the purge age stays off at -1.
    sent.Configure(config, nullptr, "smtpsender", nullptr);
    EXPECT_EQ(sent.GetMaxActive(), 9);
    EXPECT_EQ(sent.GetReapAge(), 2 * kDay);
    EXPECT_EQ(sent.GetPurgeAge(), -1);
    // Keys not set keep what the store holds.
    CConfig empty;
    sent.Configure(empty, nullptr, "smtpsender", nullptr);
    EXPECT_EQ(sent.GetMaxActive(), 9);
    EXPECT_EQ(sent.GetReapAge(), 2 * kDay);
}

TEST_F(RetentionTest, TheFirstPassMirrorsNewFilesWithTheirAgeStates)
{
    retention().Configure(100000, true, 7, 30);
    // One file for each case: a minute old stays live, 10 days is past the reap age of 7, and 40
    // days is past 7 + 30 and goes straight to the state to purge. The file from the future is not
    // older than now, so it gets no row and is not counted.
    const time_t now = HeaderTestNow();
    folderFake.Add("fresh", now - 60);
    folderFake.Add("reaped", now - 10 * kDay);
    folderFake.Add("purged", now - 40 * kDay);
    folderFake.Add("future", now + 60);
    CEmailStoreMirror mirror(*store, retention(), folderFake, &storeLock);
    mirror.SetClock(HeaderTestClock);
    mirror.SetPauses(1, 1);
    mirror.SetThreshold(0);
    // Step does one round of the mirror's work on the calling thread, so the test can check the
    // result between rounds without waiting.
    EXPECT_EQ(mirror.Step(), 1);
    EXPECT_EQ(mirror.GetState(), kMirrorIdle);
    EXPECT_EQ(folderFake.count.load(), 3);
    EXPECT_EQ(States(), "fresh=2 purged=0 reaped=1 ");
    // The next step is a retention pass that removes row and file together.
    EXPECT_EQ(mirror.Step(), 1);
    EXPECT_EQ(States(), "fresh=2 reaped=1 ");
    EXPECT_EQ(folderFake.Removed(), std::set<std::string>{"purged"});
}

TEST_F(RetentionTest, WithAnExistingDatabaseOnlyNewerFilesAreMirrored)
{
    const time_t now = HeaderTestNow();
    folderFake.Add("before", now - 100);
    folderFake.Add("after", now - 10);
    folderFake.Add("added", now - 5);
    // The store wrote this one's row as it added the message.
    ASSERT_EQ(store->InsertHeader(storeId, HeaderTestRow("added")), kHeaderOk);
    CEmailStoreMirror mirror(*store, retention(), folderFake, &storeLock);
    mirror.SetClock(HeaderTestClock);
    // The threshold lies between the files: "before", 100 seconds old, gets no row, and "after",
    // 10 seconds old, does. All three files are counted all the same.
    mirror.SetThreshold(now - 50);
    mirror.Step();
    EXPECT_EQ(States(), "added=2 after=2 ");
    EXPECT_EQ(folderFake.count.load(), 3);
}

TEST_F(RetentionTest, AMessageTheStoreAddsDuringThePassKeepsItsOneRow)
{
    const time_t now = HeaderTestNow();
    folderFake.Add("foreign", now - 20);
    CEmailStoreMirror mirror(*store, retention(), folderFake, &storeLock);
    mirror.SetClock(HeaderTestClock);
    mirror.SetThreshold(0);
    // While the pass reads the first file, the store adds a message as it
    // does: noted, then its file, then its row.
    folderFake.whileReading = [&](const std::string& name) {
        // The hook runs for each file the mirror reads, so without this check it could add the
        // message again.
        if (name != "foreign")
            return;
        mirror.NoteStored("added");
        // The new file lands behind "foreign" and is older than now, so the running walk still
        // comes to it. It is counted, which makes 2, but gets no second row.
        folderFake.Add("added", now - 10);
        ASSERT_EQ(store->InsertHeader(storeId, HeaderTestRow("added")), kHeaderOk);
    };
    mirror.Step();
    EXPECT_EQ(folderFake.count.load(), 2);
    EXPECT_EQ(States(), "added=2 foreign=2 ");
    // Once the pass is over nothing more is noted.
    mirror.NoteStored("later");
    // The hook refers to the first pass and is taken out before the second. Setting the state back
    // makes the next step a first pass again. Had the note for "later" been kept, this pass would
    // leave that file without a row.
    folderFake.whileReading = nullptr;
    folderFake.Add("later", now - 5);
    mirror.SetState(kMirrorNotStarted);
    mirror.Step();
    EXPECT_EQ(States(), "added=2 foreign=2 later=2 ");
}

TEST_F(RetentionTest, TheThreadMirrorsWhileTheOtherThreadChangesStates)
{
    retention().Configure(100000, true, 1, 1);
    const time_t now = HeaderTestNow();
    // File i is 10 + 7200 * i seconds old, and both ages together are 172800 seconds. f23 with
    // 165610 is below that and f24 with 172810 is above, so 16 files are to be purged. The clock
    // stands still, so no further file becomes old enough.
    for (int i = 0; i < 40; ++i)
        folderFake.Add("f" + std::to_string(i), now - 10 - i * 7200);
    CEmailStoreMirror mirror(*store, retention(), folderFake, &storeLock);
    mirror.SetClock(HeaderTestClock);
    mirror.SetPauses(1, 1);
    mirror.SetThreshold(0);
    ASSERT_EQ(mirror.Start(nullptr, 1), 1);
    // The other thread works on the store and the header database meanwhile,
    // store lock first as the stores do.
    for (int i = 0; i < 40; ++i) {
        // Taken before the header database's own lock. Taking the two in the opposite order to the
        // mirror could leave both threads waiting for each other. The guard ends with each round,
        // which gives the mirror its turns.
        CSingleLock guard(&storeLock, 1);
        // No row has such a name. The call is there to compete for the database, so its result is
        // not checked.
        store->SetStatusByName(("other" + std::to_string(i)).c_str(), kHeaderDeleted);
        int64_t count = 0;
        store->CountRows(storeId, kHeaderLive, nullptr, 0, &count);
    }
    ASSERT_TRUE(WaitUntil([&] { return mirror.GetState() == kMirrorIdle; }));
    // Files older than both ages together (f24 to f39) get rows to purge,
    // which the retention passes that follow remove.
    ASSERT_TRUE(WaitUntil([&] { return folderFake.Removed().size() == 16; }));
    mirror.Stop();
    // The count is the number of files the first pass walked over, and the 16 removals do not
    // lower it.
    EXPECT_EQ(folderFake.count.load(), 40);
}

}  // namespace
