// The real ostrel program in a working folder of its own for the service
// tests: started on free loopback ports with the configuration lines a test
// gives, spoken to over plain sockets, stopped as a service manager stops
// it or killed outright. Also reads what its packs hold.
#pragma once

#include "archivestore/pack_format.h"
#include "archivestore/pack_reader.h"
#include "archivestore/store_key.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_status.h"
#include "platform/spawn.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_folder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

struct HttpAnswer {
    int status = 0;  // 0 when no answer came
    std::string body;
};

// One request on a connection of its own (closed after the answer), with a
// Content-Length when body is not null.
inline HttpAnswer HttpExchange(int port, const std::string& head, const std::string* body, int timeoutSeconds = 60)
{
    HttpAnswer answer;
    int handle = ConnectLoopbackRaw(port);
    if (handle < 0)
        return answer;
    timeval limit{timeoutSeconds, 0};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = head + "Host: 127.0.0.1\r\nConnection: close\r\n";
    if (body)
        request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    request += "\r\n";
    if (body)
        request += *body;
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(handle, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[65536];
    for (ssize_t n; (n = recv(handle, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(handle);
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 && reply.compare(0, 9, "HTTP/1.0 ") != 0)
        return answer;
    answer.status = atoi(reply.c_str() + 9);
    size_t end = reply.find("\r\n\r\n");
    if (end != std::string::npos)
        answer.body = reply.substr(end + 4);
    return answer;
}

inline HttpAnswer HttpGet(int port, const std::string& target)
{
    return HttpExchange(port, "GET " + target + " HTTP/1.1\r\n", nullptr);
}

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

class OstrelProgram : public ::testing::Test {
protected:
    // A child still running is killed as the fixture goes.

    // Writes the configuration (ports, a small disk reserve, then lines)
    // and the descriptor, once per test.
    void Prepare(const std::string& lines = "")
    {
        OstrelPorts ports;
        ASSERT_TRUE(LayOutOstrelFolder(folder, ports));
        adminPort = ports.admin;
        indexPort = ports.index;
        queryPort = ports.query;
        configuration = OstrelPortLines(ports) + lines;
        folder.Write("ostrel.cfg", configuration);
    }

    // Starts the program and returns once the index port answers Ready.
    void Launch()
    {
        child = std::make_unique<CChildProcess>();
        ASSERT_EQ(StartOstrel(folder, *child), 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            ArchiveStoreStatus status;
            HttpAnswer answer = HttpGet(indexPort, "/?action=status");
            if (answer.status == 200 && ParseArchiveStoreStatus(answer.body, status) && status.ready)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "ostrel is not ready";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // SIGTERM; the exit code, -1 when it did not end in time.
    int Stop()
    {
        kill(child->Pid(), SIGTERM);
        if (child->Wait(30000, nullptr) != CChildProcess::kEnded)
            return -1;
        return child->ExitCode();
    }

    // Runs "ostrel -rebuild" while the program is stopped; it must succeed.
    void Rebuild()
    {
        CChildProcess tool;
        std::string program = folder.Path("ostrel");
        const char* argv[] = {program.c_str(), "-rebuild", nullptr};
        SpawnOptions options;
        options.folder = folder.Path().c_str();
        options.output = ChildStream::Null;
        options.error = ChildStream::Null;
        ASSERT_EQ(tool.Start(program.c_str(), argv, options), 0);
        ASSERT_EQ(tool.Wait(60000, nullptr), CChildProcess::kEnded);
        EXPECT_EQ(tool.ExitCode(), 0);
    }

    void Kill()
    {
        kill(child->Pid(), SIGKILL);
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
    std::string configuration;
    int adminPort = 0;
    int indexPort = 0;
    int queryPort = 0;
    std::unique_ptr<CChildProcess> child;
};
