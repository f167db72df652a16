/*
 * Checks jobs, the linked lists that hold them and the job list that moves them between pending,
 * active and history. TakeNext moves a pending job to active; from there Finish, Fail, Retry or
 * Requeue decides whether it is deleted, handed back, kept as history or queued again. The text
 * outputs are compared with exact strings, so a change in attribute order or spacing fails here.
 * Time is passed in or comes from a replaceable clock, which keeps the results fixed.
 */
#include "net/job_list.h"
#include "net/net_job.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The destructor counts deletions, which lets a test tell a job that was deleted from one that was
// only unlinked. The counter is shared by all tests of the process, so it has to be reset before
// counting.
class PlainJob : public CJob<PlainJob, COp> {
public:
    static int deleted;
    ~PlainJob() override { ++deleted; }
};
int PlainJob::deleted = 0;

class AccountJob : public CNetJob<AccountJob, COp> {};

std::string JobText(const CStr& text)
{
    // A CStr without data gives an empty string, so no std::string is built from a null pointer.
    return text.data ? std::string(text.data, text.length) : std::string();
}

std::unique_ptr<COp> Op(int32_t verb, int32_t error = 0, const char* text = nullptr)
{
    auto op = std::make_unique<COp>();
    op->verb = verb;
    // An operation without an error skips SetError, because that call would also set the status:
    // the third argument, -1, appears as s in the XML.
    if (error)
        op->SetError(error, text, -1);
    return op;
}

std::string XML(CJob<PlainJob, COp>& job, bool withOps)
{
    CStr out;
    out.Set(0, "");
    job.WriteXML(&out, withOps);
    return JobText(out);
}

// A separate helper is needed because AccountJob is built on a different template instantiation
// and does not convert to the type XML takes.
std::string NetXML(AccountJob& job, bool withOps)
{
    CStr out;
    out.Set(0, "");
    job.WriteXML(&out, withOps);
    return JobText(out);
}

TEST(JobXML, GoldenTexts)
{
    PlainJob empty;
    EXPECT_EQ(XML(empty, false), "<job uid=\"0\" s=\"0\" p=\"0\" m=\"0\" r=\"0\" rc=\"0\"/>");
    // Asked for operations, a job without any writes no ops element.
    EXPECT_EQ(XML(empty, true), "<job uid=\"0\" s=\"0\" p=\"0\" m=\"0\" r=\"0\" rc=\"0\"></job>");
    EXPECT_EQ(empty.GetCurrentOp(), nullptr);

    PlainJob job;
    job.uid = 7;
    job.status = kJobWaitingRetry;
    job.priority = 5;
    job.modified = 1700000000;
    job.retryTime = 1700000600;
    job.retryCount = 2;  // not written
    job.maxRetries = 3;
    job.AddOp(Op(10));
    job.AddOp(Op(11, -4, "Timeout"));
    // The rc attribute carries maxRetries, 3 here, and not the retryCount of 2. An operation
    // without an error leaves out e and et.
    EXPECT_EQ(XML(job, true),
              "<job uid=\"7\" s=\"4\" p=\"5\" m=\"1700000000\" r=\"1700000600\" rc=\"3\">"
              "<ops count=\"2\">\n"
              "<op v=\"10\" s=\"0\" /><op v=\"11\" s=\"-1\" e=\"-4\" et=\"Timeout\" />"
              "\n</ops>\n</job>");

    job.SetError(-1, "Comms \"Error\" <x> & y", -1);
    EXPECT_EQ(XML(job, false),
              "<job uid=\"7\" s=\"-1\" p=\"5\" m=\"1700000000\" r=\"1700000600\" rc=\"3\" e=\"-1\" "
              "et=\"Comms &quot;Error&quot; &lt;x&gt; &amp; y\"/>");
}

TEST(JobXML, NetJobCarriesEndpointAndLoginButNeverThePassword)
{
    AccountJob job;
    job.uid = 2;
    job.endpoint.Set("mail.example.org", 993, 1);
    job.protocol = 1;
    job.credentials.Set(2, "alice", "s3cret-pass", 0, nullptr);
    std::string xml = NetXML(job, false);
    EXPECT_EQ(xml, "<job type=\"net\" uid=\"2\" s=\"0\" p=\"0\" m=\"0\" r=\"0\" rc=\"0\" "
                   "host=\"mail.example.org\" port=\"993\" prot=\"1\" ssl=\"1\" u=\"alice\" l=\"2\"/>");

    CStr debug;
    debug.Set(0, "");
    // The debug text has no separator before the operations, so the first one follows lgn:2
    // directly once they are asked for.
    job.AppendDebugText(&debug, false);
    EXPECT_EQ(JobText(debug), "h:mail.example.org p:993 pr:1 ssl:1 u:alice lgn:2");
    job.AddOp(Op(3));
    debug.Set(0, "");
    job.AppendDebugText(&debug, true);
    EXPECT_EQ(JobText(debug), "h:mail.example.org p:993 pr:1 ssl:1 u:alice lgn:2Verb:3 Status: 0 Err:0 ()");
    EXPECT_EQ(JobText(debug).find("s3cret"), std::string::npos);
    EXPECT_EQ(NetXML(job, true).find("s3cret"), std::string::npos);
}

TEST(JobXML, PlainDebugTextNamesTheJobAndItsCounters)
{
    PlainJob job;
    job.uid = 9;
    job.status = kJobRunning;
    job.priority = 2;
    job.modified = 100;
    job.retryTime = 200;
    job.retryCount = 1;
    job.maxRetries = 4;
    job.SetError(-7, "closed", 1);
    job.AddOp(Op(5));
    CStr debug;
    debug.Set(0, "");
    job.AppendDebugText(&debug, true);
    char identity[32];
    // The debug text starts with the job's own address in hexadecimal without 0x, so the expected
    // text has to be built at run time.
    std::snprintf(identity, sizeof identity, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&job)));
    // The first Retry is the retry time, the second the count against the job's limit, 1 of 4.
    EXPECT_EQ(JobText(debug), std::string(identity) +
                               " UID:9 STS: 1 PRI:2 Mod:100 Retry:200 Retry:1/4 Err: -7 (closed)"
                               "Verb:5 Status: 0 Err:0 ()");
}

TEST(JobOperations, StepsAndResults)
{
    PlainJob job;
    for (int verb = 1; verb <= 3; ++verb)
        job.AddOp(Op(verb));
    EXPECT_EQ(job.GetCurrentOp()->verb, 1);
    EXPECT_EQ(job.Step(kStepToLastOp)->verb, 3);
    EXPECT_EQ(job.Step(1), nullptr);  // past the last
    // The position is not held at the end: it went from index 2 to 3 in the step before, so two
    // back is index 1, verb 2.
    EXPECT_EQ(job.Step(-2)->verb, 2);

    // The result goes to the job and to its current operation, index 1, and leaves the others
    // alone.
    job.SetJobResult(-4, "Timeout", -1);
    EXPECT_EQ(job.error, -4);
    EXPECT_EQ(job.GetOp(1)->error, -4);
    EXPECT_EQ(JobText(job.GetOp(1)->errorText), "Timeout");
    EXPECT_EQ(job.GetOp(0)->error, 0);

    job.Step(5);
    job.SetJobResult(-1, "past", -1);  // no current operation: the job alone
    EXPECT_EQ(job.error, -1);

    job.ClearOps();
    EXPECT_EQ(job.OpCount(), 0);
    EXPECT_EQ(job.currentOp, 0);
    EXPECT_EQ(job.GetCurrentOp(), nullptr);
}

// The jobs of a list, front to back, by uid.
std::vector<int> Uids(const CLinkedList<PlainJob>& list)
{
    std::vector<int> uids;
    for (PlainJob* job = list.head; job; job = job->next)
        uids.push_back(job->uid);
    // Walking from the tail and inserting at the front must give the same order; a wrong previous
    // link or a stale tail shows up here even when the forward walk looks right.
    std::vector<int> backwards;
    for (PlainJob* job = list.tail; job; job = job->previous)
        backwards.insert(backwards.begin(), job->uid);
    EXPECT_EQ(uids, backwards) << "the links agree both ways";
    return uids;
}

// The job is a bare pointer. The list it is added to deletes it on Clear; a job that has been
// unlinked must be deleted by the test.
PlainJob* NewJob(int uid)
{
    auto* job = new PlainJob;
    job->uid = uid;
    return job;
}

TEST(LinkedList, Placement)
{
    CLinkedList<PlainJob> list;
    PlainJob* one = NewJob(1);
    list.InsertAfterHead(one);  // on an empty list: the head
    EXPECT_EQ(Uids(list), (std::vector<int>{1}));
    list.InsertAfterHead(NewJob(2));
    EXPECT_EQ(list.tail->uid, 2) << "behind a lone head it becomes the tail";
    list.InsertAfterHead(NewJob(3));
    // The order grows from 1 to 1 2, then 1 3 2, then 4 1 3 2, and 5 goes last.
    list.AddHead(NewJob(4));
    list.Append(NewJob(5));
    EXPECT_EQ(Uids(list), (std::vector<int>{4, 1, 3, 2, 5}));
    list.Append(list.tail);  // already the tail
    list.AddHead(list.head);
    // Adding a job that the list already holds does not move it, so the order stays the same.
    list.Append(one);  // in the list, in the middle
    EXPECT_EQ(Uids(list), (std::vector<int>{4, 1, 3, 2, 5}));

    CLinkedList<PlainJob> other;
    EXPECT_EQ(other.Remove(one), 0) << "a job of another list is not touched";
    // A job that is still linked in one list is not taken over by another; it has to be removed
    // first.
    other.Append(one);
    EXPECT_EQ(Uids(other), std::vector<int>{});
    EXPECT_TRUE(list.Contains(one, true));
    EXPECT_EQ(list.Remove(one), 1);
    EXPECT_EQ(Uids(list), (std::vector<int>{4, 3, 2, 5}));
    EXPECT_FALSE(list.Contains(one));
    EXPECT_EQ(list.Remove(nullptr), 0);
    delete one;
    PlainJob* four = list.head;
    list.Remove(four);  // the head's neighbour takes over
    delete four;
    EXPECT_EQ(Uids(list), (std::vector<int>{3, 2, 5}));
    // The two deletes above were counted as well. Starting again at 0 leaves exactly the three
    // jobs that Clear deletes.
    PlainJob::deleted = 0;
    list.Clear();
    EXPECT_EQ(PlainJob::deleted, 3);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

// Each test gets a new fixture and so an empty list, but the deletion counter is static and
// survives from test to test, hence the reset in SetUp. The fixed clock makes the modified time of
// a finished job predictable.
class JobListTest : public testing::Test {
protected:
    static time_t FixedNow() { return 5000; }
    CJobList<PlainJob> list;

    void SetUp() override
    {
        list.clock = FixedNow;
        PlainJob::deleted = 0;
    }
};

TEST_F(JobListTest, AddTakeAndFinish)
{
    list.Add(NewJob(1), kJobAtTail);
    list.Add(NewJob(2), kJobAtHead);
    list.Add(NewJob(3), kJobAfterHead);
    PlainJob* four = NewJob(4);
    // Adopt adds like Add but also clears the caller's pointer, as the list now holds the job.
    list.Adopt(four, kJobAtTail);
    EXPECT_EQ(four, nullptr);
    EXPECT_EQ(list.Add(nullptr, kJobAtTail), 0);
    EXPECT_EQ(Uids(list.pending), (std::vector<int>{2, 3, 1, 4}));

    // The head leaves pending, enters active and is marked running in the same call.
    PlainJob* job = list.TakeNext(0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->uid, 2);
    EXPECT_EQ(job->status, kJobRunning);
    EXPECT_EQ(Uids(list.active), (std::vector<int>{2}));

    // Without history a finished job is deleted and the pointer cleared.
    list.Finish(job, true);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(PlainJob::deleted, 1);

    // Without the delete flag it is only unlinked: the caller has it.
    job = list.TakeNext(0);
    list.Finish(job, false);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->holder, nullptr);
    EXPECT_EQ(Uids(list.active), std::vector<int>{});
    // This is job 3. It is in no list any more, so nothing else would delete it.
    delete job;

    // A pending job given to Finish stays pending.
    PlainJob* pendingHead = list.GetPendingHead();
    list.Finish(pendingHead, true);
    EXPECT_EQ(Uids(list.pending), (std::vector<int>{1, 4}));

    list.keepHistory = 1;
    job = list.TakeNext(0);
    // With history on, the delete flag does not delete: the job moves to the history, keeps the
    // caller's pointer valid and gets the clock's time.
    list.Finish(job, true);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->status, kJobFinished);
    EXPECT_EQ(job->modified, 5000);
    EXPECT_EQ(Uids(list.history), (std::vector<int>{1}));

    PlainJob* last = list.GetPendingHead();
    // Unlike Finish, Fail also accepts a job that is still pending. That empties pending, and jobs
    // in the history do not count as work.
    list.Fail(last, true);  // from pending
    EXPECT_EQ(last->status, kJobFailed);
    EXPECT_EQ(Uids(list.history), (std::vector<int>{1, 4}));
    EXPECT_FALSE(list.HasWork());

    list.ClearHistory();
    EXPECT_EQ(list.history.head, nullptr);
}

TEST_F(JobListTest, RetryRules)
{
    struct Case {
        const char* what;
        int32_t listMax, jobMax, count;
        int64_t retryTime;
        int result;
        std::vector<int> pending;  // after the retry, with job 9 queued behind
        int32_t countAfter;
        int64_t retryTimeAfter;
    };
    const time_t now = 1000;
    // In these cases the larger of the two limits decides: with 2 for the list and 4 for the job,
    // a count of 2 may go on, while 2 and 2 refuse it. A retry whose time has passed is counted,
    // gets now plus the interval of 30, and goes to the front. If its time is not yet passed, it
    // goes to the tail with count and time unchanged.
    const std::vector<Case> cases = {
        {"no limits at all: refused", 0, 0, 0, 0, kJobNoRetryLeft, {9}, 0, 0},
        {"below the list's limit", 2, 0, 1, 0, 0, {1, 9}, 2, now + 30},
        {"list's limit reached, job's own not", 2, 4, 2, 0, 0, {1, 9}, 3, now + 30},
        {"both limits reached", 2, 2, 2, 0, kJobNoRetryLeft, {9}, 2, 0},
        {"job's own limit without a list limit", 0, 1, 0, 0, 0, {1, 9}, 1, now + 30},
        {"retry time ahead: appended, not counted", 3, 0, 1, now + 10, 0, {9, 1}, 1, now + 10},
        {"retry time now: not yet passed", 3, 0, 1, now, 0, {9, 1}, 1, now},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CJobList<PlainJob> jobs;
        jobs.maxRetries = c.listMax;
        jobs.retryInterval = 30;
        PlainJob* job = NewJob(1);
        job->maxRetries = c.jobMax;
        job->retryCount = c.count;
        job->retryTime = c.retryTime;
        jobs.Add(job, kJobAtTail);
        // Retry works on an active job, so it has to be taken first. A retry time ahead does not
        // hold it back here, because its status is not kJobWaitingRetry.
        ASSERT_EQ(jobs.TakeNext(now), job);
        // The second job makes the place of the retried one visible: 1 9 means the front, 9 1 the
        // tail.
        jobs.Add(NewJob(9), kJobAtTail);
        EXPECT_EQ(jobs.Retry(job, now), c.result);
        EXPECT_EQ(Uids(jobs.pending), c.pending);
        EXPECT_EQ(job->retryCount, c.countAfter);
        EXPECT_EQ(job->retryTime, c.retryTimeAfter);
        if (c.result == 0) {
            EXPECT_EQ(job->status, kJobWaitingRetry);
            EXPECT_EQ(jobs.active.head, nullptr);
        } else {
            EXPECT_EQ(Uids(jobs.active), (std::vector<int>{1})) << "a refused job stays active";
        }
    }
}

TEST_F(JobListTest, TakeNextPassesOverWaitingRetriesOnlyWithALimit)
{
    PlainJob* waiting = NewJob(1);
    waiting->status = kJobWaitingRetry;
    waiting->retryTime = 2000;
    list.Add(waiting, kJobAtTail);
    list.Add(NewJob(2), kJobAtTail);

    list.maxRetries = 3;
    // Job 1 is at the head but due at 2000, so it is passed over and job 2 is taken.
    PlainJob* job = list.TakeNext(1000);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->uid, 2);
    EXPECT_EQ(list.TakeNext(1999), nullptr) << "only the waiting job is left, not yet due";
    job = list.TakeNext(2001);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->uid, 1);

    CJobList<PlainJob> unlimited;  // max retries 0: the head whatever its status
    PlainJob* early = NewJob(3);
    early->status = kJobWaitingRetry;
    early->retryTime = 99999;
    unlimited.Add(early, kJobAtTail);
    // The limit is 0 here, so the waiting status and the far retry time are not looked at.
    EXPECT_EQ(unlimited.TakeNext(0), early);
}

class ResettableJob : public CJob<ResettableJob, COp> {
public:
    bool mayRun = true;
    // When mayRun is false the base Reset is not called at all, so a refused job keeps its state.
    bool Reset() override { return mayRun && CJob::Reset(); }
};

TEST_F(JobListTest, RequeueFromActiveOrHistory)
{
    CJobList<ResettableJob> jobs;
    jobs.keepHistory = 1;
    jobs.clock = FixedNow;
    auto* first = new ResettableJob;
    first->uid = 1;
    auto* second = new ResettableJob;
    second->uid = 2;
    jobs.Add(first, kJobAtTail);
    jobs.Add(second, kJobAtTail);
    ResettableJob* running = jobs.TakeNext(0);
    ASSERT_EQ(running, first);
    jobs.Requeue(first, true);
    EXPECT_EQ(first->status, kJobNew);
    // With true the job goes in front of the second one, which was still pending.
    EXPECT_EQ(jobs.pending.head, first);
    EXPECT_EQ(jobs.active.head, nullptr);

    running = jobs.TakeNext(0);
    jobs.Finish(running, true);
    ASSERT_EQ(jobs.history.head, first);
    jobs.Requeue(first, false);  // from the history, to the tail
    EXPECT_EQ(jobs.pending.tail, first);
    EXPECT_EQ(jobs.history.head, nullptr);

    running = jobs.TakeNext(0);  // second
    running->mayRun = false;
    // Reset refuses, so the job must be neither moved nor changed: it stays active and running.
    jobs.Requeue(running, true);
    EXPECT_EQ(jobs.active.head, second) << "a job that may not run again stays";
    EXPECT_EQ(second->status, kJobRunning);
}

TEST_F(JobListTest, PurgeHistoryRemovesEveryOlderJob)
{
    list.keepHistory = 1;
    for (int uid : {1, 2, 3, 4}) {
        list.Add(NewJob(uid), kJobAtTail);
        PlainJob* job = list.TakeNext(0);
        list.Finish(job, true);
        // Finish stamps the clock's 5000 on the job, so the wanted time must be set afterwards.
        // The history then holds 900, 100, 950 and 100.
        job->modified = uid == 1 ? 900 : uid == 3 ? 950 : 100;
    }
    list.PurgeHistory(500);  // the first job is newer than the limit
    // The purge must not stop at the first job it keeps: jobs 2 and 4 lie behind newer ones and
    // are still removed.
    EXPECT_EQ(Uids(list.history), (std::vector<int>{1, 3}));
    EXPECT_EQ(PlainJob::deleted, 2);
}

TEST_F(JobListTest, RemoveClearAndListXML)
{
    list.Add(NewJob(1), kJobAtTail);
    list.Add(NewJob(2), kJobAtTail);
    list.Add(NewJob(3), kJobAtTail);
    PlainJob* running = list.TakeNext(0);
    // Remove acts on pending jobs only. For job 3 below it also deletes, which the count at the
    // end includes.
    list.Remove(running);  // not pending: stays
    EXPECT_EQ(Uids(list.active), (std::vector<int>{1}));
    list.Remove(list.pending.tail);
    EXPECT_EQ(Uids(list.pending), (std::vector<int>{2}));
    CStr xml;
    xml.Set(0, "");
    list.WriteXML(&xml, false);
    // The three sections come in a fixed order, and an empty history still gets its element.
    // Taking a job sets its status to 1 but leaves its modified time at 0.
    EXPECT_EQ(JobText(xml),
              "<pending><job uid=\"2\" s=\"0\" p=\"0\" m=\"0\" r=\"0\" rc=\"0\"/></pending>"
              "<active><job uid=\"1\" s=\"1\" p=\"0\" m=\"0\" r=\"0\" rc=\"0\"/></active>"
              "<history></history>");
    list.ClearPending();
    EXPECT_EQ(list.pending.head, nullptr);
    // Counted are job 3 from Remove and job 2 from ClearPending; the active job 1 is untouched.
    EXPECT_EQ(PlainJob::deleted, 2);

    // A null job is accepted and answered with 0. A named variable is needed because Finish can
    // clear the caller's pointer and so cannot take a bare nullptr.
    PlainJob* none = nullptr;
    EXPECT_EQ(list.Finish(none, true), 0);
    EXPECT_EQ(list.Fail(none, true), 0);
    EXPECT_EQ(list.Retry(nullptr, 0), 0);
    EXPECT_EQ(list.Requeue(nullptr, true), 0);
    EXPECT_EQ(list.AddActive(none), 0);
}

}  // namespace
