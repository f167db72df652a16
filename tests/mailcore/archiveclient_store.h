// The archive-store client's tests: the real ostrel program in a working
// folder of its own on free loopback ports, and a client of that folder
// whose log lines the tests read. Jobs run as the main loop runs them.
#pragma once

#include "core/logs/log.h"
#include "mailcore/archiveclient/ostrel_client.h"
#include "net/http_client.h"
#include "net/http_job_client.h"
#include "platform/spawn.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/net/job_client_run.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// A client whose log keeps its lines.
class TestOstrelClient : public COstrelClient {
public:
    TestOstrelClient() : COstrelClient("Archiver", "archiver") { OpenLog(); }
    CLog* CreateLog() override { return new LinesLog("Archiver", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
    // Runs the job client's passes until no job is left (or the time is up).
    bool RunJobs(int timeoutMs = 20000) { return RunJobClient(JobClient(), timeoutMs); }
};

// GET of path on port with the blocking client, waiting answerSeconds at
// most for the answer: the status and the body.
inline int StoreGet(int port, const std::string& path, std::string* body = nullptr, int answerSeconds = 30)
{
    CHTTPClient client;
    client.SetURL(("http://127.0.0.1:" + std::to_string(port) + path).c_str());
    CStr* header = nullptr;
    CStr* text = nullptr;
    int status = client.Request(&header, &text, 5, answerSeconds);
    if (body)
        *body = text && text->data ? std::string(text->data, text->length) : std::string();
    delete header;
    delete text;
    return status;
}

class OstrelStore : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "store-admin-pass";

    // Writes ostrel.cfg (free ports, the administrator password, a small
    // disk reserve), the descriptor and the program link into the folder.
    void Prepare()
    {
        OstrelPorts ports;
        ASSERT_TRUE(LayOutOstrelFolder(folder.Path(), ports));
        Configure(ports);
    }

    // Writes ostrel.cfg for ports, then storeLines.
    void Configure(const OstrelPorts& ports)
    {
        adminPort = ports.admin;
        indexPort = ports.index;
        queryPort = ports.query;
        WriteOstrelAdministeredConfiguration(folder.Path(), ports, kPassword);
        std::ofstream(folder.Path("ostrel.cfg"), std::ios::binary | std::ios::app) << storeLines;
    }

    // Whether the index port of a program the client started answers Ready
    // within limitMs; false at once when one of the program's servers logged
    // an error (it cannot listen).
    bool AwaitReady(int limitMs = kOstrelReadyMs)
    {
        return AwaitOstrel(folder.Path(), indexPort, {}, nullptr, limitMs) == OstrelWait::kReady;
    }

    // Prepares the folder, starts the program and waits until it is ready
    // (on fresh ports when another program took one of those picked).
    void Launch()
    {
        Prepare();
        OstrelPorts ports{adminPort, indexPort, queryPort};
        std::string failure;
        ASSERT_TRUE(LaunchOstrel(
            folder.Path(), ports, [this](const OstrelPorts& fresh) { Configure(fresh); }, child, failure))
            << failure;
    }

    // A client of the store's folder and ports.
    std::unique_ptr<TestOstrelClient> Client(bool local = true)
    {
        auto client = std::make_unique<TestOstrelClient>();
        client->workingFolder.Set(static_cast<int32_t>(folder.Path().size()), folder.Path().data());
        client->location.local = local ? 1 : 0;
        client->location.storePort = adminPort;
        client->location.indexPort = indexPort;
        client->location.queryPort = queryPort;
        return client;
    }

    // A file of size bytes in the store's input folder; its path.
    std::string QueueFile(const std::string& name, size_t size = 64)
    {
        std::string path = folder.Path("archive/queue/" + name);
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }

    TempFolder folder;
    std::string storeLines;  // the test's own lines of ostrel.cfg, set before Launch
    int adminPort = 0;
    int indexPort = 0;
    int queryPort = 0;
    std::unique_ptr<CChildProcess> child;
};
