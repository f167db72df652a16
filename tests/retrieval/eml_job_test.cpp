// A mail job against its manager: step notifications, the UID list it takes
// from the server's lines and compares through the manager, the duration
// limit of its UID walk, and what it remembers in the account's UID cache.
#include "retrieval/eml_job.h"
#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "retrieval/eml_prot_client_manager.h"
#include "retrieval/eml_uid_cache.h"
#include "retrieval/retrieval_result.h"
#include "tests/retrieval/uid_list_uids.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A manager with one account's UID cache, counting what it is told.
class RecordingManager : public CEmailProtClientManager {
public:
    CEmlUIDCache cache;
    // The answer ConfirmStep gives: false makes the manager decline, which sends a job to another
    // operation than the one it asked for.
    bool confirm = true;
    int confirms = 0;
    int stepsDone = 0;
    int jobErrors = 0;
    int uidLists = 0;
    bool lastExpire = false;
    int messageAnswer = 0;
    // Holds the message after the job's call has returned, so that a test can still look at its
    // name.
    std::unique_ptr<CEmail> taken;

    // The message is moved out whatever the answer is, so a caller cannot count on still owning it
    // after an error such as -1.
    int OnMessage(const char*, const char*, const char*, const CEmlUIDMsg*, std::unique_ptr<CEmail>& email,
                  const char*, const char*) override
    {
        taken = std::move(email);
        return messageAnswer;
    }

    CEmlUIDCache* GetUIDCache(const char* account, const char* job, const char* folder) override
    {
        // None of the jobs here sets a folder, so this also checks that a job without one asks for
        // the cache under the name INBOX.
        EXPECT_STREQ(folder, "INBOX");
        return &cache;
    }
    // Hands the listing to the real cache, which removes the known UIDs from it in place. The flag
    // is kept because the job derives it from its current operation, and only the manager gets to
    // see it.
    int OnUIDList(const char* account, const char* job, const char* folder, time_t now, CEmlUIDList* listing,
                  bool expire, CEmlUIDList* expiry) override
    {
        ++uidLists;
        lastExpire = expire;
        return cache.Compare(now, listing, expire, expiry);
    }
    bool ConfirmStep(const char*, const char*, CEmlJob*) override
    {
        ++confirms;
        return confirm;
    }
    void OnJobError(const char*, const char*, CEmlJob*) override { ++jobErrors; }
    void OnStepDone(const char*, const char*, CEmlJob*) override { ++stepsDone; }
};

// UIDL lines: "<number> <uid>".
class LineJob : public CEmlJob {
public:
    using CEmlJob::CEmlJob;
    // A line needs two fields separated by white space. "1 a" gives number 1 and UID a, while
    // "garbage" has only one field, returns false and leaves entry unset.
    bool ParseUIDLine(const std::string& line, const char* folder, std::unique_ptr<CEmlUIDMsg>& entry) override
    {
        std::istringstream fields(line);
        std::string number, uid;
        if (!(fields >> number >> uid))
            return false;
        entry = std::make_unique<CEmlUIDMsg>(folder ? folder : "", number, uid);
        return true;
    }
};

// A whole hour, 480000 hours after 1970, so the hour in a cache file written by hand can be given
// as the plain number 480000.
constexpr time_t kJobNow = time_t{480000} * 3600;

// Appends one operation per notify kind, with verbs counted from 1. The job refers to operations
// by index from 0, so four kinds give the steps 0 to 3.
void AddOps(CEmlJob& job, std::initializer_list<int32_t> notifyKinds)
{
    int32_t verb = 1;
    for (const int32_t kind : notifyKinds) {
        auto op = std::make_unique<CEmlOp>(verb++, 1, kStepToLastOp, 0, 0);
        op->notify = kind;
        job.AddOp(std::move(op));
    }
}

// The kind of the operation being left decides the notification, not that of the operation stepped
// to. Only a declined confirmation changes the target: the job asks for step 3 and lands on step
// 1.
TEST(EmlJob, LeavingAnOperationAsksOrTellsTheManagerByItsKind)
{
    struct Case {
        int32_t kind;
        bool confirm;
        int32_t landsOn;
        int confirms;
        int stepsDone;
    };
    const Case cases[] = {
        {kEmlOpNotifyNone, false, 3, 0, 0},
        {kEmlOpNotifyConfirm, true, 3, 1, 0},
        {kEmlOpNotifyConfirm, false, 1, 1, 0},  // declined: the confirm step instead
        {kEmlOpNotifyDone, false, 3, 0, 1},
    };
    for (const Case& c : cases) {
        // Labels a failure with its row: the last digit is the manager's answer, which tells the
        // two confirm rows apart.
        SCOPED_TRACE(c.kind * 10 + c.confirm);
        RecordingManager manager;
        manager.confirm = c.confirm;
        LineJob job(&manager, "acct", "job", kJobNow);
        // Only operation 0 carries the kind under test. The other three make step 3 a valid target
        // and would add no notifications of their own.
        AddOps(job, {c.kind, 0, 0, 0});
        const CEmlOp* op = job.Step(3);
        ASSERT_TRUE(op);
        EXPECT_EQ(job.currentOp, c.landsOn);
        EXPECT_EQ(manager.confirms, c.confirms);
        EXPECT_EQ(manager.stepsDone, c.stepsDone);
    }
    // With no manager there is nobody to ask, so a confirm operation lets the step through as if
    // it had been confirmed.
    LineJob alone(nullptr, "acct", nullptr, kJobNow);
    AddOps(alone, {kEmlOpNotifyConfirm, 0});
    EXPECT_TRUE(alone.Step(1));
    EXPECT_EQ(alone.currentOp, 1);
}

TEST(EmlJob, TheUIDListGoesThroughTheCacheAndTheWalkKeepsItsTimeLimit)
{
    TempFolder folder;
    RecordingManager manager;
    manager.cache.SetFileName(folder.Path("u@h.uid"));
    manager.cache.SetOptions(false, true, 0);
    manager.maxDurationSeconds = 60;
    // The UID b is already in the file, so the comparison must take it out of the listing.
    folder.Write("u@h.uid", std::string(CEmlUIDCache::kHeader) + "b:" + std::to_string(480000 + (2 << 24)) + ";");

    // The job starts 1000 seconds before its list arrives. Measured from that start, the limit of
    // 60 seconds would be over before the walk begins.
    LineJob job(&manager, "acct", "job", kJobNow - 1000);
    AddOps(job, {0});
    job.GetCurrentOp()->value = 2;  // expiry mode
    std::vector<std::string> lines = {"1 a", "2 b", "garbage", "3 c"};
    CEmlUIDList expiry;
    // Of the four lines, "garbage" does not parse and is passed over without failing the listing,
    // and b is known to the cache. That leaves a and c, in server order, and the vector of lines
    // is emptied.
    EXPECT_EQ(job.UIDListReceived(kJobNow, lines, &expiry), kUIDCacheOk);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(manager.uidLists, 1);
    EXPECT_TRUE(manager.lastExpire);
    EXPECT_EQ(UIDsOf(job.uidList), (std::vector<std::string>{"a", "c"}));

    CEmlUIDMsg* entry = nullptr;
    ASSERT_EQ(job.CurrentUID(entry), 0);
    EXPECT_EQ(entry->Number(), "1");
    EXPECT_EQ(job.NextUID(kJobNow + 59), 0);  // the start time moved to the list's arrival
    // The first step went from a to c, and this one runs off the end. From here CurrentUID gives
    // the same code instead of an entry.
    EXPECT_EQ(job.NextUID(kJobNow + 59), kEmlNoMoreUIDs);
    EXPECT_EQ(job.CurrentUID(entry), kEmlNoMoreUIDs);
    // The limit is reached at exactly 60 seconds, and it is checked before the end of the list:
    // the walk is already over, yet the answer is the time-out.
    EXPECT_EQ(job.NextUID(kJobNow + 60), kEmlJobOutOfTime);

    LineJob alone(nullptr, "acct", "job", kJobNow);
    std::vector<std::string> one = {"1 x"};
    EXPECT_EQ(alone.UIDListReceived(kJobNow, one, nullptr), 0);
    EXPECT_EQ(alone.NextUID(kJobNow + 100000), kEmlNoMoreUIDs);  // no manager, no limit
}

// The UID on the second line is one character over the key limit. Unlike a line that does not
// parse, it discards the entries around it too, and the manager is never called, so the cache
// cannot take a partial listing for the whole mailbox.
TEST(EmlJob, AListingPastItsBoundsIsRefusedWhole)
{
    RecordingManager manager;
    LineJob job(&manager, "acct", "job", kJobNow);
    std::vector<std::string> lines = {"1 a", "2 " + std::string(CEmlUIDList::kMaxKeyLength + 1, 'u'), "3 c"};
    EXPECT_EQ(job.UIDListReceived(kJobNow, lines, nullptr), kUIDCacheTooLarge);
    EXPECT_EQ(job.uidList.Count(), 0);
    EXPECT_EQ(manager.uidLists, 0);
}

TEST(EmlJob, AMessageThatCouldNotBeStoredIsFetchedAtTheNextCheck)
{
    TempFolder folder;
    RecordingManager manager;
    manager.cache.SetFileName(folder.Path("u@h.uid"));
    // The second option is download-all. With no file yet, it makes the first check fetch all four
    // messages instead of only recording them.
    manager.cache.SetOptions(false, true, 0);

    LineJob job(&manager, "acct", "job", kJobNow);
    std::vector<std::string> lines = {"1 stored", "2 norecipient", "3 diskfull", "4 deleted"};
    ASSERT_EQ(job.UIDListReceived(kJobNow, lines, nullptr), kUIDCacheOk);
    ASSERT_EQ(job.uidList.Count(), 4);
    // Each fetched message through the manager, which answers as its store did.
    const int answers[] = {0, kEmlNoLocalRecipient, -1};
    // Three answers for four entries: the cursor moves on once per turn, and the entry "deleted"
    // is left for RememberUID below.
    for (const int answer : answers) {
        CEmlUIDMsg* entry = nullptr;
        ASSERT_EQ(job.CurrentUID(entry), 0);
        manager.messageAnswer = answer;
        std::unique_ptr<CStream> stream = std::make_unique<CMemStream>();
        const std::string content = "Subject: s\r\n\r\nbody\r\n";
        stream->Write(static_cast<int32_t>(content.size()), content.data());
        const std::string fileName = "pop3_" + entry->UID();
        // The job returns the manager's answer unchanged, takes the stream even when that answer
        // is an error, and names the message after the file.
        EXPECT_EQ(job.ProcessFetchedMessage(kJobNow, nullptr, *entry, fileName.c_str(), stream, nullptr, nullptr),
                  answer);
        EXPECT_FALSE(stream);
        ASSERT_TRUE(manager.taken);
        EXPECT_STREQ(manager.taken->GetName(), fileName.c_str());
        job.NextUID(kJobNow);
    }
    // Records a UID without any message having been processed for it.
    job.RememberUID(kJobNow, "deleted");
    job.Finish(false);
    EXPECT_EQ(manager.stepsDone, 1);
    EXPECT_EQ(manager.jobErrors, 0);

    // Drops the table held in memory, so the next job can only know what the first one left on
    // disk.
    manager.cache.ResetTable();
    LineJob next(&manager, "acct", "job2", kJobNow + 3600);
    std::vector<std::string> again = {"1 stored", "2 norecipient", "3 diskfull", "4 deleted", "5 new"};
    ASSERT_EQ(next.UIDListReceived(kJobNow + 3600, again, nullptr), kUIDCacheOk);
    // Answer 0 and kEmlNoLocalRecipient both leave the UID recorded, and so does RememberUID. Only
    // -1 takes it back, so "diskfull" is fetched again together with the new message.
    EXPECT_EQ(UIDsOf(next.uidList), (std::vector<std::string>{"diskfull", "new"}));
    // Undoes the RememberUID of the first job, and the third job then finds the message in its
    // list again.
    next.ForgetUID("deleted");
    next.Finish(false);
    manager.cache.ResetTable();
    LineJob third(&manager, "acct", "job3", kJobNow + 7200);
    std::vector<std::string> last = {"4 deleted"};
    ASSERT_EQ(third.UIDListReceived(kJobNow + 7200, last, nullptr), kUIDCacheOk);
    EXPECT_EQ(UIDsOf(third.uidList), (std::vector<std::string>{"deleted"}));
}

// The stream is used up here as well, so a caller must not reuse it after kEmlNoManager.
TEST(EmlJob, WithoutAManagerAFetchedMessageIsTakenByNobody)
{
    LineJob alone(nullptr, "acct", "job", kJobNow);
    CEmlUIDMsg entry("", "1", "u");
    std::unique_ptr<CStream> stream = std::make_unique<CMemStream>();
    EXPECT_EQ(alone.ProcessFetchedMessage(kJobNow, nullptr, entry, "f", stream, nullptr, nullptr), kEmlNoManager);
    EXPECT_FALSE(stream);
}

TEST(EmlJob, FinishTellsTheManagerAndSavesOnlyOnSuccess)
{
    TempFolder folder;
    RecordingManager manager;
    manager.cache.SetFileName(folder.Path("u@h.uid"));
    LineJob failed(&manager, "acct", "job", kJobNow);
    // Recording alone already creates the side file, before any save.
    ASSERT_TRUE(manager.cache.Record("x", kJobNow));
    failed.Finish(true);
    EXPECT_EQ(manager.jobErrors, 1);
    EXPECT_EQ(manager.stepsDone, 0);
    EXPECT_FALSE(folder.Exists("u@h.uid"));  // the side file waits for the next check
    EXPECT_TRUE(folder.Exists("u@h.uid.new"));

    LineJob done(&manager, "acct", "job", kJobNow);
    // The save belongs to the cache and not to one job: this job recorded nothing, yet its success
    // moves the x left by the failed job into the main file.
    done.Finish(false);
    EXPECT_EQ(manager.stepsDone, 1);
    EXPECT_TRUE(folder.Exists("u@h.uid"));
    EXPECT_FALSE(folder.Exists("u@h.uid.new"));

    LineJob alone(nullptr, "acct", "job", kJobNow);
    alone.Finish(false);
    EXPECT_EQ(alone.status, kJobFinished);
    // The result is stored on the job with or without a manager. The same call on a job that has
    // one also raises its error count, from 1 to 2.
    alone.SetJobResult(-4, "Timeout", kJobRunningWithError);
    EXPECT_EQ(alone.error, -4);
    done.SetJobResult(-4, "Timeout", kJobRunningWithError);
    EXPECT_EQ(manager.jobErrors, 2);
}

}  // namespace
