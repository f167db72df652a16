// The archive-store client's adds against the real store: local adds that
// name files, remote adds that upload them, the answer's effect and what is
// posted again.
#include "tests/mailcore/archiveclient_store.h"

#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "mailcore/archiveclient/ostrel_add_job.h"
#include "mailcore/archiveclient/ostrel_status_job.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Queues adds through a client of a launched store and checks them twice: first as pending jobs,
// with their path, body and listed files, then after RunJobs, by which files are still on disk and
// what the client logged or learned. QueueForIndex is the way in for most tests, while two build a
// job themselves to reach failure handling or status requests. The fixture shares one store, one
// client and one statistics object within a test. Pending jobs have to be looked at before RunJobs
// works them off.
class ArchiveClientAdd : public OstrelStore {
protected:
    void SetUp() override
    {
        Launch();
        client = Client();
        statistics.Open(folder.Path("stats/").c_str(), "test");
        client->SetStatistics(&statistics);
        client->RegisterCounters();
        // The tests read archived without a null check, so a missing counter has to stop them
        // here: a fatal failure in SetUp keeps the test body from running.
        ASSERT_NE(client->archived, nullptr);
    }

    // Follows the pending list from its head, so jobs[0] is the add queued first. The cast is
    // unchecked and holds only while nothing but adds is queued; the status test therefore doesn't
    // use this. The pointers are borrowed from the list.
    std::vector<COstrelAddJob*> Pending()
    {
        std::vector<COstrelAddJob*> jobs;
        for (CHTTPJob* job = client->JobClient().jobs.pending.head; job; job = job->next)
            jobs.push_back(static_cast<COstrelAddJob*>(job));
        return jobs;
    }

    // Copies by length, so the body needs no terminator. A job without a body and one with a body
    // of length zero both give an empty string.
    static std::string Body(const COstrelAddJob* job)
    {
        return job->request.body ? std::string(job->request.body->data, job->request.body->length) : std::string();
    }

    // Declared before the client, which holds a pointer to it: members are destroyed in reverse
    // order, so the client goes first.
    CStatistics statistics;
    std::unique_ptr<TestOstrelClient> client;
};

TEST_F(ArchiveClientAdd, LocalAddNamesTheFilesThatExist)
{
    std::string kept = QueueFile("a_1.twml");
    std::string missing = folder.Path("archive/queue/a_2.twml");
    EXPECT_EQ(client->QueueForIndex(client->location, {kept, missing}), 1);
    auto jobs = Pending();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->request.path.data,
              std::string("/?action=addeml&delete=true"));
    EXPECT_EQ(jobs[0]->ListedFiles(), std::vector<std::string>{kept});
    EXPECT_TRUE(client->Lines().Has("Index queue failure: File '" + missing + "' missing, check diskspace"));
    EXPECT_TRUE(client->Lines().Has("Added 2 to index queue"));
    // The counter follows the names handed over, not the files listed: two names give 2 although
    // only one file is in the add.
    EXPECT_EQ(client->archived->GetRaw(), 2);
    // Copied now, while the job is still pending, to be compared with the request found in the
    // history after the run.
    const std::string body = Body(jobs[0]);

    // Keeps the finished job in the history list, where the checks below find its request and
    // answer.
    client->JobClient().jobs.keepHistory = 1;
    ASSERT_TRUE(client->RunJobs());
    EXPECT_FALSE(std::filesystem::exists(kept)) << "the store takes and deletes the file";
    // The answer is kept beside the request, whose body stays as it was sent.
    ASSERT_NE(client->JobClient().jobs.history.head, nullptr);
    const CHTTPClientRequest& sent = client->JobClient().jobs.history.head->request;
    EXPECT_EQ(std::string(sent.body->data, sent.body->length), body);
    ASSERT_NE(sent.responseBody, nullptr);
    EXPECT_NE(std::string(sent.responseBody->data, sent.responseBody->length).find("<response"), std::string::npos);
    EXPECT_EQ(client->storeReady, 1);
    EXPECT_NE(client->statusTime, 0);
    EXPECT_EQ(client->archived->GetRaw(), 2) << "nothing was posted again";
}

TEST_F(ArchiveClientAdd, EveryFileMissingStillPostsAnEmptyAdd)
{
    // Two paths without a file and one empty name. The empty name causes the "File path missing"
    // line, and all three are counted although none is listed.
    std::vector<std::string> files = {folder.Path("archive/queue/x_1.twml"), folder.Path("archive/queue/x_2.twml"),
                                      ""};
    EXPECT_EQ(client->QueueForIndex(client->location, files), 1);
    auto jobs = Pending();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(Body(jobs[0]), "");
    EXPECT_TRUE(client->Lines().Has("Index queue failure: File path missing, check diskspace"));
    EXPECT_EQ(client->archived->GetRaw(), 3);
    EXPECT_TRUE(client->RunJobs());
}

TEST_F(ArchiveClientAdd, AnEmptyListSendsNothing)
{
    EXPECT_EQ(client->QueueForIndex(client->location, {}), 0);
    COstrelLocation remote = client->location;
    remote.local = 0;
    // Two empty names for a remote store queue nothing and return 0, while a local add whose names
    // all fail is still posted with an empty body.
    EXPECT_EQ(client->QueueForIndex(remote, {"", ""}), 0);
    EXPECT_TRUE(Pending().empty());
    EXPECT_TRUE(client->Lines().lines.empty());
    EXPECT_EQ(client->archived->GetRaw(), 0);
}

TEST_F(ArchiveClientAdd, LongListsAreSplitIntoAddsTheStoreTakes)
{
    std::vector<std::string> files;
    for (int i = 0; i < 600; ++i)
        files.push_back(QueueFile("m_" + std::to_string(i) + ".twml", 16));
    // The result is 1 although two jobs are queued, so it tells that something was queued, not how
    // many adds there are.
    EXPECT_EQ(client->QueueForIndex(client->location, files), 1);
    auto jobs = Pending();
    ASSERT_EQ(jobs.size(), 2u);
    // 600 files fill one add with 512 and leave 88 for the second.
    EXPECT_EQ(jobs[0]->ListedFiles().size(), 512u);
    EXPECT_EQ(jobs[1]->ListedFiles().size(), 88u);
    ASSERT_TRUE(client->RunJobs());
    for (const std::string& file : files)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
}

TEST_F(ArchiveClientAdd, AnAddWaitingForItsTurnTakesLaterFiles)
{
    // Each call names one file; while the add waits for the connection, the
    // later files join it, up to the store's 512 per add.
    std::vector<std::string> files;
    for (int i = 0; i < 515; ++i) {
        files.push_back(QueueFile("w_" + std::to_string(i) + ".twml", 16));
        // The result is 1 both when the file joins the waiting add and when it starts a new one.
        EXPECT_EQ(client->QueueForIndex(client->location, {files.back()}), 1);
    }
    auto jobs = Pending();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]->ListedFiles().size(), 512u);
    // Indexes 0 to 511 fill the first add, so the 513th call opens the second, which ends up with
    // indexes 512 to 514.
    EXPECT_EQ(jobs[1]->ListedFiles(), (std::vector<std::string>{files[512], files[513], files[514]}));
    EXPECT_EQ(client->archived->GetRaw(), 515);
    ASSERT_TRUE(client->RunJobs());
    for (const std::string& file : files)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;

    // An add under way takes nothing more: a new one follows it.
    const std::string first = QueueFile("x_1.twml", 16), second = QueueFile("x_2.twml", 16);
    client->QueueForIndex(client->location, {first});
    // Taken before Activate, which moves the job off the pending list; Pending can't find it
    // afterwards.
    CHTTPJob* started = client->JobClient().jobs.pending.head;
    client->JobClient().jobs.Activate(started);
    client->QueueForIndex(client->location, {second});
    jobs = Pending();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->ListedFiles(), std::vector<std::string>{second});
    EXPECT_EQ(static_cast<COstrelAddJob*>(started)->ListedFiles(), std::vector<std::string>{first});
}

// The size is weighed before a file is added, not after: with 700 KB in the request the second
// file still joins and makes 1400 KB, and the third, though only 10 KB, starts a new request.
TEST_F(ArchiveClientAdd, RemoteAddsUploadAboutAMegabytePerRequest)
{
    client->location.local = 0;
    std::string first = QueueFile("r_1.twml", 700 * 1024);
    std::string second = QueueFile("r_2.twml", 700 * 1024);
    std::string third = QueueFile("r_3.twml", 10 * 1024);
    EXPECT_EQ(client->QueueForIndex(client->location, {first, second, third}), 1);
    auto jobs = Pending();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]->ListedFiles(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(jobs[1]->ListedFiles(), std::vector<std::string>{third});
    // Unlike a local add, an upload doesn't ask the store to delete anything. The path has no
    // delete=true, yet the files here are gone once the run ends.
    EXPECT_EQ(std::string(jobs[0]->request.path.data), "/?action=addeml");
    EXPECT_EQ(client->archived->GetRaw(), 3);

    ASSERT_TRUE(client->RunJobs());
    // Taken into the store's custody, the uploads are gone here and not
    // posted again.
    for (const std::string& file : {first, second, third})
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(client->storeReady, 1);
    EXPECT_EQ(client->archived->GetRaw(), 3);
}

TEST_F(ArchiveClientAdd, AFailedAddPostsOnlyTheFilesStillThere)
{
    std::string stays = QueueFile("f_1.twml");
    std::string goes = QueueFile("f_2.twml");
    // Built directly and never queued, so OnFailed can be called by hand without waiting for a
    // real connection to fail.
    COstrelAddJob failed(*client, "http://127.0.0.1:1/?action=addeml&delete=true");
    failed.AddFileParam(stays);
    failed.AddFileParam(goes);
    // Removed after it was listed and before the failure, so it is OnFailed that has to notice the
    // file is gone.
    unlink(goes.c_str());
    failed.OnFailed(0, -1, "Comms Error");
    auto jobs = Pending();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->ListedFiles(), std::vector<std::string>{stays});
    EXPECT_EQ(client->archived->GetRaw(), 0) << "a repost is no new file";
    ASSERT_TRUE(client->RunJobs());
    EXPECT_FALSE(std::filesystem::exists(stays));
}

// The refused file is still on disk, so the check for existing files that picks what to repost
// after a failure would not end the posting. The refusal itself has to end it.
TEST_F(ArchiveClientAdd, ARefusedAddEndsWithoutPostingAgain)
{
    // Outside the store's input folder: refused (403), and the file stays.
    std::string outside = folder.Path("elsewhere.twml");
    std::ofstream(outside) << "outside";
    EXPECT_EQ(client->QueueForIndex(client->location, {outside}), 1);
    ASSERT_TRUE(client->RunJobs(30000)) << "a refused file must not be posted forever";
    EXPECT_TRUE(std::filesystem::exists(outside));
}

// A file larger than the store's MaxFile: the store names it in its 403,
// the client logs it with the reason and leaves it in place without posting
// it again, while the rest of the add is taken (an upload taken is deleted).
class ArchiveClientRefused : public ArchiveClientAdd {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, because that launches the store and the limit has to be in
        // its configuration by then.
        storeLines = "[Indexer]\nMaxFile=1\n";
        ArchiveClientAdd::SetUp();
    }
};

TEST_F(ArchiveClientRefused, AFileOverMaxFileIsLoggedAndLeftAlone)
{
    // Both rounds use the same client and store. The file names carry the value of local, so the
    // big file left from the first round, and its log line, can't satisfy the checks of the
    // second.
    for (int local : {1, 0}) {
        SCOPED_TRACE(local ? "local" : "remote");
        client->location.local = local;
        // 1536 KB is one and a half times the 1 MB limit.
        const std::string big = QueueFile("big_" + std::to_string(local) + ".twml", 1536 * 1024);
        const std::string small = QueueFile("small_" + std::to_string(local) + ".twml", 100);
        EXPECT_EQ(client->QueueForIndex(client->location, {big, small}), 1);
        ASSERT_TRUE(client->RunJobs(30000)) << "a refused file must not be posted forever";
        EXPECT_TRUE(std::filesystem::exists(big));
        EXPECT_FALSE(std::filesystem::exists(small)) << "taken by the store";
        EXPECT_TRUE(client->Lines().Has("The archive store refused '" + big +
                                        "': larger than the 1 MB it takes (MaxFile)"));
        // The client keeps the limit in bytes: MaxFile=1 becomes 1048576.
        EXPECT_EQ(client->storeMaxFile, 1 << 20);
    }
}

TEST_F(ArchiveClientAdd, StatusRequestsReadTheStoreOrLogTheFailure)
{
    // Both fields start at values other than those expected below, so 1 and 0 can only come from
    // an answer that was read.
    client->storeReady = 0;
    client->queueLength = -1;
    client->JobClient().QueueJob(std::make_unique<COstrelStatusJob>(*client));
    ASSERT_TRUE(client->RunJobs());
    EXPECT_EQ(client->storeReady, 1);
    EXPECT_EQ(client->queueLength, 0);
    EXPECT_NE(client->statusTime, 0);

    // Nothing listens (the port is held, so no other program can take it):
    // after its retries the job fails, and that is logged.
    int closedPort = 0;
    int held = HoldRefusingLoopbackPort(&closedPort);
    ASSERT_GE(held, 0);
    client->location.indexPort = closedPort;
    client->JobClient().QueueJob(std::make_unique<COstrelStatusJob>(*client));
    // RunJobs returns true here too: it tells that the jobs ended, not that they succeeded.
    EXPECT_TRUE(client->RunJobs());
    close(held);
    bool logged = false;
    for (const std::string& line : client->Lines().lines)
        logged = logged || line.rfind("Error querying Ostrel for status", 0) == 0;
    EXPECT_TRUE(logged);
}

}  // namespace
