// Configuring the archive-store client against the real store: connection
// tests, the state of a remote store behind its password, the pushed
// settings, and a local store run as a supervised child.
#include "tests/mailcore/archiveclient_store.h"

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/system/system_services.h"
#include "host/service_client.h"
#include "mailcore/archiveclient/ostrel_local_service.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/processor_sets.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ArchiveClientConfigure : public OstrelStore {
protected:
    void SetUp() override { ASSERT_TRUE(LoadShippedDescriptor(descriptor)); }
    void TearDown() override
    {
        if (client)
            client->Stop();
    }

    // Configures the client of the folder with these Archiver lines added to
    // the store's ports.
    void Configure(const std::string& lines)
    {
        if (!client) {
            client = Client();
            client->servicePlaces.runningMarker = folder.Path("no-systemd-here");
        }
        CConfig config;
        std::string text = "[Archiver]\nArchiveStorePort=" + std::to_string(adminPort) +
                           "\nArchiveStoreIndexPort=" + std::to_string(indexPort) +
                           "\nArchiveStoreQueryPort=" + std::to_string(queryPort) + "\n" + lines;
        config.LoadText(text.c_str());
        EXPECT_EQ(client->Configure(&config, descriptor.root, 0), 1);
    }

    // The store's NiceJob as its administration server gives it ("" when
    // it cannot be read).
    std::string StoreNiceJob()
    {
        CServiceClient service;
        service.SetEndpoint("127.0.0.1", adminPort, 0);
        service.SetPassword(kPassword);
        CStr text;
        if (service.GetConfig(text, -1) != 0 || !text.data)
            return "";
        CConfig stored;
        stored.LoadText(text.data);
        CStr value;
        stored.ReadString("Indexer", "NiceJob", value, "");
        return value.data ? value.data : "";
    }

    CXMLDocument descriptor;
    std::unique_ptr<TestOstrelClient> client;
};

TEST_F(ArchiveClientConfigure, RemoteStoreConnectionTestsAndState)
{
    Launch();
    Configure("Location=remote\nArchiveStoreHost=127.0.0.1\nArchiveStorePassword=" + std::string(kPassword) + "\n");
    EXPECT_EQ(client->location.local, 0);
    EXPECT_EQ(client->connectionOk, 1);
    EXPECT_TRUE(client->Lines().Has("Successful connection test to Ostrel archive store query port"));
    EXPECT_TRUE(client->Lines().Has("Successful connection test to Ostrel archive store index port"));
    EXPECT_TRUE(client->Lines().Has("Ostrel archive store on remote machine is running"));

    // Without the password the store's administration server refuses the
    // state (401); a query port where nothing listens fails its test.
    client.reset();
    int closedPort = FreeLoopbackPort();
    queryPort = closedPort;
    Configure("Location=Elsewhere\n");
    EXPECT_EQ(client->connectionOk, 0);
    EXPECT_TRUE(client->Lines().Has(
        "Couldn't get ostrel archive store status from remote machine, this machine may not be able to connect to "
        "its service port"));
    EXPECT_TRUE(client->Lines().Has("Failed to connect to Ostrel archive store query port " +
                                    std::to_string(closedPort) + ": Check your settings"));
    EXPECT_TRUE(client->Lines().Has("Successful connection test to Ostrel archive store index port"));
}

TEST_F(ArchiveClientConfigure, LocalStoreIsStartedAndGivenNiceAndFolder)
{
    Prepare();
    Configure("Location=LOCAL\nNice=50\n");
    ASSERT_EQ(client->location.local, 1);
    ASSERT_NE(client->LocalService(), nullptr);
    EXPECT_EQ(client->LocalService()->GetMode(), COstrelLocalService::kChildProcess);
    EXPECT_EQ(client->serviceAttached, 1);
    EXPECT_EQ(client->connectionOk, 1);
    EXPECT_EQ(std::string(client->StorePassword().data), kPassword);
    EXPECT_EQ(std::string(client->indexFolder.data), "archive/");
    EXPECT_TRUE(WaitUntil([&] { return StoreNiceJob() == "98"; }, 20000)) << StoreNiceJob();

    struct Case {
        int nice;
        const char* niceJob;
    };
    for (Case c : {Case{1, "0"}, Case{20, "38"}, Case{0, "0"}, Case{50, "98"}}) {
        SCOPED_TRACE(c.nice);
        Configure("Location=local\nNice=" + std::to_string(c.nice) + "\n");
        EXPECT_TRUE(WaitUntil([&] { return StoreNiceJob() == c.niceJob; }, 20000)) << StoreNiceJob();
    }
    EXPECT_EQ(client->LocalService()->Starts(), 1) << "attached once, never started again";

}

// Both of quarn's clients of one store (the Archiver's and the Attachments
// process's) push the same settings: the store is made to save and read
// them once, not once for each.
TEST_F(ArchiveClientConfigure, SettingsTheStoreRunsWithAlreadyAreNotPushedAgain)
{
    Prepare();
    Configure("Location=local\nNice=20\n");
    ASSERT_TRUE(WaitUntil([&] { return StoreNiceJob() == "38"; }, 20000)) << StoreNiceJob();
    const auto saved = std::filesystem::last_write_time(folder.Path("ostrel.cfg"));
    const std::string text = folder.Read("ostrel.cfg");

    std::unique_ptr<TestOstrelClient> second = Client();
    second->servicePlaces.runningMarker = folder.Path("no-systemd-here");
    CConfig config;
    const std::string lines = "[Archiver]\nArchiveStorePort=" + std::to_string(adminPort) +
                              "\nArchiveStoreIndexPort=" + std::to_string(indexPort) +
                              "\nArchiveStoreQueryPort=" + std::to_string(queryPort) + "\nLocation=local\nNice=20\n";
    config.LoadText(lines.c_str());
    EXPECT_EQ(second->Configure(&config, descriptor.root, 0), 1);
    EXPECT_TRUE(second->Lines().Has("The archive store runs with this configuration already"));
    EXPECT_EQ(std::filesystem::last_write_time(folder.Path("ostrel.cfg")), saved);
    EXPECT_EQ(folder.Read("ostrel.cfg"), text);
    second->Stop();
}

TEST_F(ArchiveClientConfigure, ChildStoreIsRestartedAfterAKillAndStoppedAtTheEnd)
{
    Prepare();
    Configure("Location=local\n");
    COstrelLocalService* service = client->LocalService();
    ASSERT_NE(service, nullptr);
    int first = service->ChildPid();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(AwaitReady());

    kill(first, SIGKILL);
    EXPECT_TRUE(WaitUntil(
        [&] {
            client->IdleWork(0);
            return service->ChildPid() > 0 && service->ChildPid() != first;
        },
        20000));
    EXPECT_EQ(service->Starts(), 2);
    EXPECT_TRUE(AwaitReady());

    int second = service->ChildPid();
    client->Stop();
    EXPECT_EQ(service->ChildPid(), -1);
    EXPECT_NE(kill(second, 0), 0) << "the store ended and was reaped";
    client->IdleWork(0);
    EXPECT_EQ(service->ChildPid(), -1) << "a stopped store is not started again";
}

// This process narrowed to one processor by its own configuration, the store
// it starts runs on the processors the process was started with: every
// thread of it, the packing and query workers among them.
TEST_F(ArchiveClientConfigure, LocalStoreRunsOnTheProcessorsThisProcessStartedWith)
{
    CProcessorsKept kept;
    ASSERT_TRUE(kept.known);
    if (CPU_COUNT(&kept.set) < 2)
        GTEST_SKIP() << "one processor: a narrower setting shows nothing";
    ASSERT_EQ(SetProcessorAffinity(1, ProcessorAt(kept.set, 1)), 1);
    cpu_set_t starting;
    ASSERT_TRUE(GetStartingProcessors(&starting));
    const std::string startingList = ProcessorList(starting);
    ASSERT_NE(AllowedProcessorList(getpid()), startingList);

    Prepare();
    Configure("Location=local\n");
    const int store = client->LocalService()->ChildPid();
    ASSERT_GT(store, 0);
    ASSERT_TRUE(AwaitReady());
    const std::vector<std::string> threads = ThreadProcessorLists(store);
    EXPECT_GT(threads.size(), 1u);
    for (const std::string& list : threads)
        EXPECT_EQ(list, startingList);
}

}  // namespace
