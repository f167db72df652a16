// The archive-store client's tests: the real ostrel program in a working
// folder of its own on free loopback ports, and a client of that folder
// whose log lines the tests read. Jobs run as the main loop runs them.
#pragma once

#include "core/log.h"
#include "mailcore/archiveclient/ostrel_client.h"
#include "net/archiveproto/archive_status.h"
#include "net/http_client.h"
#include "net/http_job_client.h"
#include "net/socket_set.h"
#include "platform/spawn.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_folder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

// A client whose log keeps its lines.
class TestOstrelClient : public COstrelClient {
public:
    TestOstrelClient() : COstrelClient("Archiver", "archiver") { OpenLog(); }
    CEmail* ProcessEmail(CEmailStore*, CEmail* email) override { return email; }
    CLog* CreateLog() override { return new LinesLog("Archiver", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
    // Runs the job client's passes until no job is left (or the time is up).
    bool RunJobs(int timeoutMs = 20000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (JobClient().jobs.HasWork() && std::chrono::steady_clock::now() < until) {
            CSocketSet set;
            JobClient().PrepareSelect(&set);
            set.Wait(10);
            JobClient().Poll(&set);
        }
        return !JobClient().jobs.HasWork();
    }
};

// GET of path on port with the blocking client: the status and the body.
inline int StoreGet(int port, const std::string& path, std::string* body = nullptr)
{
    CHTTPClient client;
    client.SetURL(("http://127.0.0.1:" + std::to_string(port) + path).c_str());
    CStr* header = nullptr;
    CStr* text = nullptr;
    int status = client.Request(&header, &text, 5, 30);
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
        ASSERT_TRUE(LayOutOstrelFolder(folder, ports));
        adminPort = ports.admin;
        indexPort = ports.index;
        queryPort = ports.query;
        folder.Write("ostrel.cfg",
                     "[Administrator]\nPassword=" + std::string(kPassword) + "\n" + OstrelPortLines(ports));
        std::filesystem::permissions(folder.Path("ostrel.cfg"), std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::owner_write);
    }

    // Whether the index port answers Ready within limitMs.
    bool AwaitReady(int limitMs = 60000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < until) {
            std::string body;
            ArchiveStoreStatus status;
            if (StoreGet(indexPort, "/?action=status", &body) == 200 && ParseArchiveStoreStatus(body, status) &&
                status.ready)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Starts the program and waits until it is ready.
    void Launch()
    {
        Prepare();
        child = std::make_unique<CChildProcess>();
        std::string program = folder.Path("ostrel");
        const char* argv[] = {program.c_str(), nullptr};
        SpawnOptions options;
        options.folder = folder.Path().c_str();
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        ASSERT_EQ(child->Start(program.c_str(), argv, options), 0);
        ASSERT_TRUE(AwaitReady()) << "ostrel is not ready";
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
    int adminPort = 0;
    int indexPort = 0;
    int queryPort = 0;
    std::unique_ptr<CChildProcess> child;
};
