// The real ostrel program in a working folder of its own for the service
// tests: started on free loopback ports with the configuration lines a test
// gives, spoken to over plain sockets, stopped as a service manager stops
// it or killed outright. Also reads what its packs hold.
#pragma once

#include "archivestore/pack_format.h"
#include "archivestore/pack_reader.h"
#include "archivestore/pack_record.h"
#include "archivestore/store_key.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"
#include "platform/spawn.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

// A .twml file: the 26-byte header, the message and its envelope.
inline std::string TwmlFile(const std::string& message, const std::string& sender, const std::string& recipient)
{
    char length[16];
    snprintf(length, sizeof length, "%10zu", message.size());
    return std::string("TWKML100EMAIL   ") + length + message + "<twkml><sender>" + sender +
           "</sender><rcptto>" + recipient + "</rcptto><emaildir>1</emaildir></twkml>";
}

// Every record of the packs under packsFolder: payloads by type and key.
struct PackContents {
    std::map<std::pair<char, std::string>, std::vector<std::string>> records;  // (type, key hex) -> payloads
    bool allKeysMatch = true;  // each blob's key is the SHA-256 of its bytes
    bool damaged = false;      // a pack failed its check
};

inline PackContents ReadPacks(const std::string& packsFolder)
{
    PackContents contents;
    int fd = open(packsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return contents;
    for (const auto& entry : std::filesystem::directory_iterator(packsFolder)) {
        uint32_t number = static_cast<uint32_t>(std::stoul(entry.path().stem().string()));
        uint64_t end = 0;
        int rc = ScanPack(fd, number, true,
                          [&](const PackRecordInfo& info, const std::string& payload) {
                              if (info.type == kPackBlob && StoreKeyOf(payload) != info.key)
                                  contents.allKeysMatch = false;
                              contents.records[{info.type, StoreKeyHex(info.key)}].push_back(payload);
                          },
                          end);
        if (rc != kStoreOk)
            contents.damaged = true;
    }
    close(fd);
    return contents;
}

// The reference of each archived message, by the hex key of its blob, from
// the arrival records of the packs under packsFolder.
inline std::map<std::string, std::string> RefsByBlob(const std::string& packsFolder)
{
    std::map<std::string, std::string> refs;
    for (const auto& [id, payloads] : ReadPacks(packsFolder).records) {
        ArrivalPayload arrival;
        if (id.first == kPackArrival && DecodeArrival(payloads[0], arrival))
            refs[StoreKeyHex(arrival.blob)] = std::to_string(arrival.ref);
    }
    return refs;
}

// The total a query answer gives; empty when it gives none.
inline std::string TotalOf(const std::string& body)
{
    size_t at = body.find("total=\"");
    return at == std::string::npos ? "" : body.substr(at + 7, body.find('"', at + 7) - at - 7);
}

class OstrelProgram : public ::testing::Test {
protected:
    // A child still running is killed as the fixture goes.

    // Writes the configuration (ports, a small disk reserve, then lines)
    // and the descriptor, once per test.
    void Prepare(const std::string& lines = "")
    {
        OstrelPorts ports;
        ASSERT_TRUE(LayOutOstrelFolder(folder.Path(), ports));
        extraLines = lines;
        Configure(ports);
    }

    // Writes the configuration for ports.
    void Configure(const OstrelPorts& ports)
    {
        adminPort = ports.admin;
        indexPort = ports.index;
        queryPort = ports.query;
        configuration = OstrelPortLines(ports) + extraLines;
        folder.Write("ostrel.cfg", configuration);
    }

    // Starts the program and returns once the index port answers Ready (on
    // fresh ports when another program took one of these).
    void Launch()
    {
        OstrelPorts ports{adminPort, indexPort, queryPort};
        std::string failure;
        startMarks = MarkOstrelLogs(folder.Path());
        ASSERT_TRUE(LaunchOstrel(
            folder.Path(), ports, [this](const OstrelPorts& fresh) { Configure(fresh); }, child, failure,
            kOstrelReadyMs, launchEnvironment))
            << failure;
    }

    // Starts the program without waiting for it: a kill soon after lands
    // while it opens its packs and index.
    void StartOpening()
    {
        startMarks = MarkOstrelLogs(folder.Path());
        child = std::make_unique<CChildProcess>();
        ASSERT_EQ(StartOstrel(folder.Path(), *child, nullptr, launchEnvironment), 0);
    }

    // Empty while the program runs; once it has ended unasked, how it ended
    // and what it logged since its start.
    std::string EndedUnasked()
    {
        if (!child->Ended())
            return {};
        return "ostrel ended unasked with code " + std::to_string(child->ExitCode()) + "; its logs:\n" +
               OstrelLogs(folder.Path(), startMarks);
    }

    // SIGTERM; the exit code, -1 when it did not end in time.
    int Stop()
    {
        child->Signal(SIGTERM);
        if (child->Wait(30000, nullptr) != CChildProcess::kEnded)
            return -1;
        return child->ExitCode();
    }

    // Runs "ostrel -rebuild" while the program is stopped; it must succeed.
    void Rebuild()
    {
        CChildProcess tool;
        ASSERT_EQ(StartOstrel(folder.Path(), tool, "-rebuild"), 0);
        ASSERT_EQ(tool.Wait(60000, nullptr), CChildProcess::kEnded);
        EXPECT_EQ(tool.ExitCode(), 0);
    }

    void Kill()
    {
        child->Signal(SIGKILL);
        child->Wait(30000, nullptr);
    }

    // A local add of paths to index ("eml", "xml").
    HttpAnswer AddLocal(const std::vector<std::string>& paths, const std::string& index = "eml")
    {
        std::string body = FormatArchiveAddList(paths);
        return HttpExchange(indexPort, "POST /?action=add" + index + "&delete=true HTTP/1.1\r\n", &body);
    }

    // Waits until every spooled file is in the packs.
    void AwaitEmptyQueue()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            ArchiveStoreStatus status;
            HttpAnswer answer = HttpGet(indexPort, "/?action=getstatistics");
            if (ParseArchiveStoreStatus(answer.body, status) && status.ready && status.queue == 0)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << answer.body;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    TempFolder folder;
    // "NAME=value" texts added to the program's environment at each start.
    std::vector<std::string> launchEnvironment;
    std::string extraLines;     // the test's own configuration lines
    std::string configuration;  // all of ostrel.cfg
    int adminPort = 0;
    int indexPort = 0;
    int queryPort = 0;
    std::unique_ptr<CChildProcess> child;
    OstrelLogMarks startMarks;  // the logs' ends as the program last started
};
