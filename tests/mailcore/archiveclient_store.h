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
#include <iterator>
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
    static constexpr int kLaunches = 3;       // starts of the program before Launch fails
    static constexpr int kStatusSeconds = 5;  // for each status answer while awaiting Ready

    // Writes ostrel.cfg (free ports, the administrator password, a small
    // disk reserve), the descriptor and the program link into the folder.
    void Prepare()
    {
        OstrelPorts ports;
        ASSERT_TRUE(LayOutOstrelFolder(folder, ports));
        Configure(ports);
    }

    // Writes ostrel.cfg for ports.
    void Configure(const OstrelPorts& ports)
    {
        adminPort = ports.admin;
        indexPort = ports.index;
        queryPort = ports.query;
        folder.Write("ostrel.cfg",
                     "[Administrator]\nPassword=" + std::string(kPassword) + "\n" + OstrelPortLines(ports));
        std::filesystem::permissions(folder.Path("ostrel.cfg"), std::filesystem::perms::owner_read |
                                                                    std::filesystem::perms::owner_write);
    }

    // Whether the index port answers Ready within limitMs; false at once
    // when one of the program's servers logged an error (it cannot listen).
    bool AwaitReady(int limitMs = 60000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < until && !ServerLoggedError()) {
            std::string body;
            ArchiveStoreStatus status;
            // Short: a port another program took may never answer.
            if (StoreGet(indexPort, "/?action=status", &body, kStatusSeconds) == 200 &&
                ParseArchiveStoreStatus(body, status) && status.ready)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Starts the program and waits until it is ready. The ports were free
    // when picked, but another program may take one before ours listens
    // there (the server then retries for good while the port answers as
    // the other program): the program is started again on fresh ports, a
    // few times.
    void Launch()
    {
        Prepare();
        for (int attempt = 1;; ++attempt) {
            child = std::make_unique<CChildProcess>();
            ASSERT_EQ(StartOstrel(folder, *child), 0);
            if (AwaitReady())
                return;
            ASSERT_TRUE(attempt < kLaunches && ServerLoggedError()) << "ostrel is not ready; its logs:\n" << Logs();
            child.reset();
            std::filesystem::remove_all(folder.Path("logs"));
            OstrelPorts ports;
            ASSERT_TRUE(PickOstrelPorts(ports));
            Configure(ports);
        }
    }

    // Whether a log of the program's servers holds an error.
    bool ServerLoggedError() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path("logs"), error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 10 || name.compare(name.size() - 10, 10, "Server.log") != 0)
                continue;
            std::ifstream log(entry.path());
            for (std::string line; std::getline(log, line);)
                if (line.find(" Error: ") != std::string::npos)
                    return true;
        }
        return false;
    }

    // The program's log files, each after its name.
    std::string Logs() const
    {
        std::string text;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path("logs"), error)) {
            std::ifstream log(entry.path());
            text += "== " + entry.path().filename().string() + "\n";
            text.append(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        }
        return text;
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
