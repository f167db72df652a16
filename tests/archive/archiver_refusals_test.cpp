// The Archiver when its own real store refuses files: below the store's disk
// reserve the Queue waits, the status says why, and the files go in once
// the store was given a lower reserve and examined its configuration again
// (SIGHUP), without a new configuration of the Archiver; a copy over the
// store's MaxFile is logged, moved to archive/error/, shown in the status,
// reported by an alert and not posted again.
#include "archiver_fixture.h"
#include "tests/support/mailcore/process_flow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

class ArchiverRefusals : public ::testing::Test {
protected:
    // Starts a store of its own with these [Indexer] lines, and an Archiver
    // of its folder, lent the flow's processor for its alerts.
    void Start(const std::string& indexerLines)
    {
        ASSERT_TRUE(LayOutOstrelFolder(folder.Path(), ports));
        auto configure = [&](const OstrelPorts& fresh) {
            WriteOstrelAdministeredConfiguration(folder.Path(), fresh, "refusals-pass");
            std::ofstream(folder.Path("ostrel.cfg"), std::ios::app) << "[Indexer]\n" << indexerLines;
        };
        configure(ports);
        std::string failure;
        ASSERT_TRUE(LaunchOstrel(folder.Path(), ports, configure, child, failure)) << failure;
        ASSERT_TRUE(flow.SetUp(""));
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        archiver = std::make_unique<TestArchiver>();
        archiver->workingFolder.Set(static_cast<int32_t>(folder.Path().size()), folder.Path().data());
        archiver->serviceAttached = 1;
        archiver->OpenLog();
        archiver->owner = flow.processor.get();
        archiver->ConnectStores(*flow.stores, flow.processor.get());
    }

    // Configures the Archiver for the store (which posts what Queue holds).
    void Configure()
    {
        const std::string text = "[Archiver]\nLogLevel=Debug\nLocation=local\nArchiveStorePort=" +
                                 std::to_string(ports.admin) + "\nArchiveStoreIndexPort=" + std::to_string(ports.index) +
                                 "\nArchiveStoreQueryPort=" + std::to_string(ports.query) + "\n";
        ASSERT_EQ(config.LoadText(text.c_str()), 0);
        ASSERT_EQ(archiver->Configure(&config, descriptor.root, 0), 1);
    }

    // A message file of about size bytes in Queue; its path.
    std::string QueueFile(const std::string& name, size_t size = 200)
    {
        std::string message = "From: a@remote.org\r\nTo: b@local.org\r\nSubject: " + name + "\r\n\r\n";
        message.resize(std::max(size, message.size()), 'x');
        char length[16];
        snprintf(length, sizeof length, "%10zu", message.size());
        const std::string path = folder.Path("archive/queue/" + name);
        std::ofstream(path, std::ios::binary) << "TWKML100EMAIL   " << length << message
                                              << "<twkml><sender>a@remote.org</sender><rcptto>b@local.org</rcptto></twkml>";
        return path;
    }

    // Whether the store's status answer says it is below its reserve.
    bool StoreBelowReserve()
    {
        ArchiveStoreStatus status;
        return ParseArchiveStoreStatus(HttpGet(ports.index, "/?action=status").body, status) && status.belowReserve;
    }

    // Whether a line of the Archiver's log holds text.
    bool LogHas(const std::string& text)
    {
        for (const std::string& line : archiver->Lines().lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Whether a line of the Archiver's status warnings holds text.
    bool WarningHas(const std::string& text)
    {
        for (const std::string& warning : archiver->StatusWarnings())
            if (warning.find(text) != std::string::npos)
                return true;
        return false;
    }

    TempFolder folder;
    OstrelPorts ports;
    std::unique_ptr<CChildProcess> child;
    ProcessFlow flow;
    CXMLDocument descriptor;
    CConfig config;
    std::unique_ptr<TestArchiver> archiver;
};

TEST_F(ArchiverRefusals, BelowTheReserveFilesWaitUntilTheStoreHasRoomAgain)
{
    Start("DiskReserve=2000000000\n");
    const std::string first = QueueFile("Queue_r1.twml");
    Configure();
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_EQ(archiver->storeRefusing, 1);
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_TRUE(LogHas("The archive store refuses new files"));
    EXPECT_TRUE(WarningHas("refuses new files")) << "the status says why the Queue waits";
    EXPECT_EQ(archiver->IsArchiveStoreReady(), 0);

    // More mail meanwhile: it waits too, and nothing says it was added.
    const std::string second = QueueFile("Queue_r2.twml");
    EXPECT_EQ(archiver->QueueForIndex(archiver->location, {second}), 0);
    EXPECT_EQ(archiver->PendingJobs(), 0);
    EXPECT_FALSE(LogHas("index queue"));
    // Within the status interval, idle passes ask nothing.
    archiver->IdleWork(0);
    EXPECT_EQ(archiver->PendingJobs(), 0);

    // The store is given a lower reserve; the file's time lies past the
    // settling time of its last load.
    std::stringstream text;
    text << std::ifstream(folder.Path("ostrel.cfg")).rdbuf();
    const std::string lowered = std::regex_replace(text.str(), std::regex("DiskReserve=[0-9]+"), "DiskReserve=0");
    std::ofstream(folder.Path("ostrel.cfg"), std::ios::binary | std::ios::trunc) << lowered;
    std::filesystem::last_write_time(folder.Path("ostrel.cfg"),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::minutes(1));
    child->Signal(SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return !StoreBelowReserve(); }, 30000));

    // The next status on the cadence finds room, and the Queue goes in.
    archiver->statusTime = time(nullptr) - CArchiver::kStatusInterval - 1;
    archiver->IdleWork(0);
    EXPECT_EQ(archiver->PendingJobs(), 1);
    ASSERT_TRUE(archiver->RunJobs());
    EXPECT_EQ(archiver->storeRefusing, 0);
    EXPECT_TRUE(archiver->Logged("The archive store takes files again"));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(archiver->StatusWarnings().empty());
    EXPECT_EQ(archiver->IsArchiveStoreReady(), 1);
}

TEST_F(ArchiverRefusals, ACopyOverMaxFileIsMovedAsideShownAndReported)
{
    Start("MaxFile=1\n");
    const std::string big = QueueFile("Queue_big.twml", 1536 * 1024);
    const std::string small = QueueFile("Queue_small.twml");
    Configure();
    ASSERT_TRUE(archiver->RunJobs()) << "a refused copy must not be posted forever";
    EXPECT_FALSE(std::filesystem::exists(small)) << "taken by the store";
    EXPECT_FALSE(std::filesystem::exists(big));
    EXPECT_TRUE(std::filesystem::exists(folder.Path("archive/error/Queue_big.twml")));
    EXPECT_TRUE(archiver->Logged("The archive store refused '" + big + "': larger than the 1 MB it takes (MaxFile)"));
    EXPECT_TRUE(WarningHas("1 message(s) the archive store refused wait in archive/error/"));
    const QueuedEmail alert = flow.QueuedWith("Alert: the archive store refused 1 message(s) as too large.");
    EXPECT_EQ(alert.recipients, std::vector<std::string>{"a@local.org"});
    EXPECT_EQ(alert.systype, "alert");

    // Configured again, the Archiver posts only what Queue holds.
    Configure();
    EXPECT_EQ(archiver->PendingJobs(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder.Path("archive/error/Queue_big.twml")));
}

}  // namespace
