// The mail protocol client base: jobs handed to idle connections in the
// order they were added, the manager asked for work at every idle turn until
// a round of it found none (then the client rests), and a connection error
// failing the job the connection holds.
#include "retrieval/email_protocol_client.h"
#include "retrieval/eml_client_connection.h"
#include "retrieval/eml_prot_client_manager.h"
#include "foundation/files/mem_stream.h"
#include "net/socket_set.h"
#include "storage/email_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class CountingManager : public CEmailProtClientManager {
public:
    CEmailProtocolClient* client = nullptr;
    std::vector<std::string> toMake;  // job ids MakeJobs adds, one per call
    int makeCalls = 0;
    bool roundEnded = true;
    std::vector<std::string> errors;
    std::vector<std::string> done;

    int MakeJobs() override;
    bool RoundEnded() const override { return roundEnded; }
    CEmlUIDCache* GetUIDCache(const char*, const char*, const char*) override { return nullptr; }
    int OnUIDList(const char*, const char*, const char*, time_t, CEmlUIDList*, bool, CEmlUIDList*) override
    {
        return 0;
    }
    bool ConfirmStep(const char*, const char*, CEmlJob*) override { return true; }
    int OnMessage(const char*, const char*, const char*, const CEmlUIDMsg*, std::unique_ptr<CEmail>&, const char*,
                  const char*) override
    {
        return 0;
    }
    void OnJobError(const char*, const char* job, CEmlJob*) override { errors.push_back(job); }
    void OnStepDone(const char*, const char* job, CEmlJob*) override { done.push_back(job); }
};

class PlainJob : public CEmlJob {
public:
    using CEmlJob::CEmlJob;
    bool ParseUIDLine(const std::string&, const char*, std::unique_ptr<CEmlUIDMsg>&) override { return false; }
};

int CountingManager::MakeJobs()
{
    ++makeCalls;
    if (toMake.empty())
        return 0;
    client->AddJob(std::make_unique<PlainJob>(this, "acct", toMake.front().c_str(), 0));
    toMake.erase(toMake.begin());
    return 1;
}

class SessionStandIn : public CEmlClientConnection {
public:
    std::vector<std::string> started;
    void StartJob(CEmlJob* newJob) override { started.push_back(newJob->jobId.data); }
};

struct ClientFixture {
    CountingManager manager;
    CEmailProtocolClient client{"TestClient"};
    SessionStandIn one;
    SessionStandIn two;
    ClientFixture()
    {
        manager.client = &client;
        client.manager = &manager;
    }
};

TEST(EmailProtocolClient, IdleConnectionsAskTheManagerEachTurnAndTakeJobsInOrder)
{
    ClientFixture f;
    EXPECT_EQ(f.client.StartConnection(&f.one, nullptr), 0);  // nothing to do: idle
    EXPECT_EQ(f.manager.makeCalls, 1);
    EXPECT_EQ(f.client.StartConnection(&f.one, nullptr), 0);
    EXPECT_EQ(f.manager.makeCalls, 2);  // asked again at the next turn

    f.client.AddJob(std::make_unique<PlainJob>(&f.manager, "acct", "first", 0));
    CEmlJob* second = new PlainJob(&f.manager, "acct", "second", 0);
    f.client.AddJob(second);
    EXPECT_EQ(second, nullptr);
    f.manager.toMake = {"made"};

    EXPECT_EQ(f.client.StartConnection(&f.one, nullptr), 1);
    EXPECT_EQ(f.client.StartConnection(&f.one, nullptr), 1);  // still busy: no second job
    EXPECT_EQ(f.client.StartConnection(&f.two, nullptr), 1);
    EXPECT_EQ(f.one.started, (std::vector<std::string>{"first"}));
    EXPECT_EQ(f.two.started, (std::vector<std::string>{"second"}));
    ASSERT_TRUE(f.one.job);
    EXPECT_EQ(f.one.job->status, kJobRunning);

    f.one.FinishJob(false);
    EXPECT_EQ(f.one.job, nullptr);
    EXPECT_EQ(f.manager.done, (std::vector<std::string>{"first"}));
    EXPECT_EQ(f.client.StartConnection(&f.one, nullptr), 1);
    EXPECT_EQ(f.one.started, (std::vector<std::string>{"first", "made"}));
}

// A look that found no job at the end of the manager's round rests the
// client: the passes of the loop offer its idle connections nothing (the
// manager is not asked) until a job is added, Wake is called, or the rest
// has lasted its time.
TEST(EmailProtocolClient, ARoundWithoutJobsRestsTheIdleConnections)
{
    class PooledClient : public CEmailProtocolClient {
    public:
        PooledClient() : CEmailProtocolClient("TestClient") {}
        CEmlClientConnection* NewMailConnection() override { return new SessionStandIn; }
    };
    CountingManager manager;
    PooledClient client;
    manager.client = &client;
    client.manager = &manager;
    CSocketSet set;
    const auto passes = [&](int count) {
        for (int pass = 0; pass < count; ++pass) {
            set.Clear();
            client.PrepareSelect(&set);
            client.Poll(&set);
        }
    };

    // Mid-round the idle connections go on asking, each in its turn.
    manager.roundEnded = false;
    passes(2);
    EXPECT_EQ(manager.makeCalls, 2 * CEmailProtocolClient::kConnections);

    manager.roundEnded = true;
    const int before = manager.makeCalls;
    passes(200);
    EXPECT_EQ(manager.makeCalls, before + 1) << "asked on every pass of a rest";
    EXPECT_EQ(client.IsIncomingReady(&set), 0);

    // An added job ends the rest at once, and the next pass starts it.
    client.AddJob(std::make_unique<PlainJob>(&manager, "acct", "given", 0));
    passes(1);
    int running = 0;
    for (int32_t i = 0; i < client.connections.count; ++i)
        running += static_cast<CEmlClientConnection*>(client.connections.GetAt(i))->job != nullptr;
    EXPECT_EQ(running, 1);
    EXPECT_EQ(manager.makeCalls, before + 3) << "the job's connection and the next idle one asked";

    // So does Wake, and so does the rest's own end.
    EXPECT_EQ(client.IsIncomingReady(&set), 0);
    client.Wake();
    EXPECT_EQ(client.IsIncomingReady(&set), 1);
    passes(1);
    EXPECT_EQ(client.IsIncomingReady(&set), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(CEmailProtocolClient::kRestMs + 50));
    EXPECT_EQ(client.IsIncomingReady(&set), 1);
}

TEST(EmailProtocolClient, AConnectionErrorFailsTheJobItHoldsOnce)
{
    ClientFixture f;
    f.client.AddJob(std::make_unique<PlainJob>(&f.manager, "acct", "lost", 0));
    ASSERT_EQ(f.client.StartConnection(&f.one, nullptr), 1);
    EXPECT_EQ(f.client.OnConnectionError(&f.one, -4, "Timeout"), 1);
    EXPECT_EQ(f.one.job, nullptr);
    EXPECT_EQ(f.manager.errors, (std::vector<std::string>{"lost"}));
    EXPECT_TRUE(f.manager.done.empty());
    EXPECT_FALSE(f.client.jobs.HasWork());
    // An error on a connection without a job changes nothing.
    EXPECT_EQ(f.client.OnConnectionError(&f.two, -4, "Timeout"), 1);
    EXPECT_EQ(f.manager.errors.size(), 1u);
}

TEST(EmailProtocolClient, WithoutAManagerOnlyAddedJobsRun)
{
    CEmailProtocolClient client("TestClient");
    SessionStandIn connection;
    EXPECT_EQ(client.StartConnection(&connection, nullptr), 0);
    client.AddJob(std::make_unique<PlainJob>(nullptr, "acct", "given", 0));
    EXPECT_EQ(client.StartConnection(&connection, nullptr), 1);
    EXPECT_EQ(connection.started, (std::vector<std::string>{"given"}));
    connection.FinishJob(false);
    EXPECT_FALSE(client.jobs.HasWork());
}

size_t FilesIn(const std::string& folder)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST(EmailProtocolClient, FetchedContentGoesToTheReceivingStoreOrToMemory)
{
    CEmailProtocolClient alone("TestClient");
    std::unique_ptr<CStream> memory = alone.CreateStream("m1");
    EXPECT_TRUE(dynamic_cast<CMemStream*>(memory.get()));
    alone.DiscardStream("m1");

    ClientFixture f;
    EXPECT_EQ(f.client.CreateStream("m1"), nullptr);  // a manager without a store

    TempFolder folder;
    CEmailStore recv;
    ASSERT_EQ(recv.Open("Recv Store", folder.Path().c_str(), false, -1), 0);
    f.manager.recvStore = &recv;
    std::unique_ptr<CStream> file = f.client.CreateStream("pop3m1");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Write(6, "Hello\n"), 0);
    file->Close();
    ASSERT_EQ(FilesIn(folder.Path()), 1u);
    const auto written = *std::filesystem::directory_iterator(folder.Path());
    EXPECT_NE(TempFolder::ReadPath(written.path().string()).find("Hello\n"), std::string::npos);
    f.client.DiscardStream("pop3m1");
    EXPECT_EQ(FilesIn(folder.Path()), 0u);
}

}  // namespace
