// The Archiver's tests: one real ostrel program for the whole test program
// (started at first use, killed at exit), Archivers working in its folder
// (their Input and Queue beside the store's input), the processor of
// process_flow.h around them, and look-ups of what the store indexed.
#pragma once

#include "archive/archiver.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "mailcore/archiveclient/ostrel_add_job.h"
#include "net/http_job_client.h"
#include "platform/spawn.h"
#include "storage/email_store.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/net/job_client_run.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

// A text no other test's message holds, for the store's queries (the store
// keeps what every test archived).
inline std::string TestNonce()
{
    static std::atomic<int> counter{0};
    return std::to_string(getpid()) + "n" + std::to_string(time(nullptr) % 100000) + "n" + std::to_string(++counter);
}

// An Archiver whose log keeps its lines at every level.
class TestArchiver : public CArchiver {
public:
    explicit TestArchiver(CArchiveSourceFactory factory = CArchiveSourceFactory()) : CArchiver(factory) {}
    CLog* CreateLog() override { return new LinesLog("Archiver", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
    bool Logged(const std::string& line) { return Lines().Has(line); }
    // Runs the job client's passes until no job is left (or 30 s passed).
    bool RunJobs() { return RunJobClient(JobClient(), 30000); }
    // The files the waiting adds name.
    int32_t PendingFiles()
    {
        int32_t count = 0;
        for (CHTTPJob* job = JobClient().jobs.pending.head; job; job = job->next)
            if (auto* add = dynamic_cast<COstrelAddJob*>(job))
                count += static_cast<int32_t>(add->ListedFiles().size());
        return count;
    }
    int32_t PendingJobs()
    {
        int32_t count = 0;
        for (CHTTPJob* job = JobClient().jobs.pending.head; job; job = job->next)
            ++count;
        return count;
    }
};

// The store all tests of the program share.
class SharedOstrel {
public:
    static SharedOstrel& Get()
    {
        static SharedOstrel store;
        return store;
    }
    // The child process is killed and reaped with its object.
    ~SharedOstrel() = default;

    bool Ready() const { return ready; }
    const std::string& Failure() const { return failure; }
    const std::string& Folder() const { return folder.Path(); }
    const OstrelPorts& Ports() const { return ports; }

    // The [Archiver] lines of a local store on these ports.
    std::string ArchiverLines() const
    {
        return "LogLevel=Debug\nLocation=local\nArchiveStorePort=" + std::to_string(ports.admin) + "\nArchiveStoreIndexPort=" +
               std::to_string(ports.index) + "\nArchiveStoreQueryPort=" + std::to_string(ports.query) + "\n";
    }

    // The number of indexed messages a query with these parameters finds
    // ("&rcpt=..."); -1 when the store does not answer.
    int Count(const std::string& parameters) const
    {
        HttpAnswer answer =
            HttpGet(ports.query, "/?action=query&flags=255&index=eml&sort=&batchstart=0&date=0-4000000000" + parameters);
        std::smatch match;
        static const std::regex total("total=\"([0-9]+)\"");
        if (answer.status != 200 || !std::regex_search(answer.body, match, total))
            return -1;
        return std::stoi(match[1]);
    }
    // Waits until such a query finds count messages (indexing hundreds of
    // messages may take a busy machine a minute). A query every 50 ms: each
    // is a search the store makes beside its indexing.
    bool AwaitCount(const std::string& parameters, int count) const
    {
        return WaitUntil([&] { return Count(parameters) == count; }, 90000, 50);
    }

    // Empties the Archiver's Input, Queue and error folders and its marker.
    void ClearArchiveFolders() const
    {
        std::error_code error;
        for (const char* name : {"archive/input", "archive/queue", "archive/error"}) {
            for (const auto& entry : std::filesystem::directory_iterator(folder.Path(name), error))
                std::filesystem::remove_all(entry.path(), error);
        }
        std::filesystem::remove(folder.Path("archive/smtpproxy.stat"), error);
    }

private:
    SharedOstrel()
    {
        if (!LayOutOstrelFolder(folder.Path(), ports)) {
            failure = "no free ports";
            return;
        }
        std::filesystem::create_directories(folder.Path("archive/input"));
        auto configure = [this](const OstrelPorts& fresh) {
            WriteOstrelAdministeredConfiguration(folder.Path(), fresh, "archiver-test-pass");
        };
        configure(ports);
        ready = LaunchOstrel(folder.Path(), ports, configure, child, failure);
    }

    TempFolder folder{TempFolder::MemoryBase()};
    OstrelPorts ports;
    std::unique_ptr<CChildProcess> child;
    std::string failure;
    bool ready = false;
};

// An Archiver of the shared store's folder, attached to the store that runs
// there already (it starts none of its own).
inline std::unique_ptr<TestArchiver> StoreArchiver(CArchiveSourceFactory factory = CArchiveSourceFactory())
{
    auto archiver = std::make_unique<TestArchiver>(factory);
    const std::string& folder = SharedOstrel::Get().Folder();
    archiver->workingFolder.Set(static_cast<int32_t>(folder.size()), folder.data());
    archiver->serviceAttached = 1;
    return archiver;
}

// An Archiver in a folder of its own whose store is elsewhere, on a port
// where nothing listens: for the tests that post nothing.
class LoneArchiver {
public:
    std::unique_ptr<TestArchiver> archiver;
    TempFolder folder;
    CXMLDocument descriptor;
    CConfig config;
    CArchiveSourceFactory factory;

    // A new Archiver configured with these [Archiver] lines (and others
    // after them).
    ::testing::AssertionResult Configure(const std::string& lines, const std::string& more = "")
    {
        if (!descriptor.root) {
            ::testing::AssertionResult loaded = LoadShippedDescriptor(descriptor);
            if (!loaded)
                return loaded;
        }
        if (!archiver) {
            archiver = std::make_unique<TestArchiver>(factory);
            archiver->workingFolder.Set(static_cast<int32_t>(folder.Path().size()), folder.Path().data());
            archiver->OpenLog();
            closedPort = FreeLoopbackPort();
        }
        return Reconfigure(lines, more);
    }
    // The same Archiver configured again.
    ::testing::AssertionResult Reconfigure(const std::string& lines, const std::string& more = "")
    {
        const std::string closed = std::to_string(closedPort);
        const std::string text = "[Archiver]\nLogLevel=Debug\nLocation=remote\nArchiveStoreHost=127.0.0.1\nArchiveStorePort=" +
                                 closed + "\nArchiveStoreIndexPort=" + closed + "\nArchiveStoreQueryPort=" + closed +
                                 "\n" + lines + more;
        if (config.LoadText(text.c_str()) != 0)
            return ::testing::AssertionFailure() << "settings do not load";
        if (archiver->Configure(&config, descriptor.root, 0) != 1)
            return ::testing::AssertionFailure() << "the Archiver does not configure";
        return ::testing::AssertionSuccess();
    }

private:
    int closedPort = 0;
};
