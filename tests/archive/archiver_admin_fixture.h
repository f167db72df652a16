// The Archiver's administration verbs through the real administration
// server on a loopback port, asked by curl as the administration tool asks:
// an application holding one Archiver attached to the shared store, and
// messages archived into that store for the verbs to find.
#pragma once

#include "archiver_fixture.h"
#include "host/service_app.h"
#include "host/service_server.h"
#include "net/archiveproto/archive_add_list.h"
#include "net/archiveproto/archive_proto.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/run_tool.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A message file as the store takes it: header, message, envelope.
inline std::string ArchiveTwml(const std::string& message, const std::string& sender,
                               const std::vector<std::string>& recipients)
{
    char length[16];
    snprintf(length, sizeof length, "%10zu", message.size());
    std::string file = std::string("TWKML100EMAIL   ") + length + message + "<twkml><sender>" + sender + "</sender>";
    for (const std::string& recipient : recipients)
        file += "<rcptto>" + recipient + "</rcptto>";
    return file + "<emaildir>1</emaildir></twkml>";
}

struct ArchivedMessage {
    std::string message;
    std::string sender;
    std::vector<std::string> recipients;
};

// Archives the messages in the shared store by local adds (as many files as
// one add may name each) and waits until a query for nonce in their texts
// finds them all. Fails the test otherwise.
inline ::testing::AssertionResult ArchiveInSharedStore(const std::vector<ArchivedMessage>& messages,
                                                       const std::string& nonce)
{
    SharedOstrel& store = SharedOstrel::Get();
    if (!store.Ready())
        return ::testing::AssertionFailure() << store.Failure();
    const std::string queue = std::filesystem::canonical(store.Folder() + "archive/queue").string();
    for (size_t first = 0; first < messages.size(); first += kArchiveMaxAddFiles) {
        std::vector<std::string> paths;
        for (size_t i = first; i < messages.size() && i < first + kArchiveMaxAddFiles; ++i) {
            const std::string path = queue + "/q" + nonce + "_" + std::to_string(i) + ".twml";
            std::ofstream(path, std::ios::binary)
                << ArchiveTwml(messages[i].message, messages[i].sender, messages[i].recipients);
            paths.push_back(path);
        }
        const std::string body = FormatArchiveAddList(paths);
        HttpAnswer added = HttpExchange(store.Ports().index, "POST /?action=addeml&delete=true HTTP/1.1\r\n", &body);
        if (added.status != 200)
            return ::testing::AssertionFailure() << "the add answered " << added.status << ": " << added.body;
    }
    // A busy machine indexes slowly: a message of many megabytes takes a
    // while under the sanitizers. A query every 50 ms leaves the store to
    // its indexing.
    const int count = static_cast<int>(messages.size());
    if (!WaitUntil([&] { return store.Count("&content=" + nonce) == count; }, 180000, 50))
        return ::testing::AssertionFailure() << "the store did not index the messages of " << nonce;
    return ::testing::AssertionSuccess();
}

// An Archiver of the shared store whose query and index ports are set.
inline std::unique_ptr<TestArchiver> QueryingArchiver()
{
    std::unique_ptr<TestArchiver> archiver = StoreArchiver();
    const OstrelPorts& ports = SharedOstrel::Get().Ports();
    archiver->location.local = 1;
    archiver->location.host.Set(9, "127.0.0.1");
    archiver->location.storePort = ports.admin;
    archiver->location.indexPort = ports.index;
    archiver->location.queryPort = ports.query;
    archiver->OpenLog();
    return archiver;
}

// A loopback port that takes connections and never answers: a store that
// holds a client in its request until the test lets the connections go.
class SilentPort {
public:
    SilentPort()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 && listen(listener, 8) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentPort() { Release(); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    // 0 when the port could not be opened.
    int Port() const { return port; }
    // Waits for a connection and keeps it; false when none came.
    bool Hold()
    {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0)
            held.push_back(connection);
        return connection >= 0;
    }
    // Closes the held connections and the port.
    void Release()
    {
        for (int connection : held)
            close(connection);
        held.clear();
        if (listener >= 0)
            close(listener);
        listener = -1;
    }

private:
    int listener = -1;
    int port = 0;
    std::vector<int> held;
};

struct AdminAnswer {
    int status = 0;
    std::string body;
};

class ArchiverAdminTest : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "Arch-Adm1n";

    void SetUp() override
    {
        if (access("/usr/bin/curl", X_OK) != 0)
            GTEST_SKIP() << "curl is not installed";
        ASSERT_TRUE(SharedOstrel::Get().Ready()) << SharedOstrel::Get().Failure();
    }
    void TearDown() override
    {
        serving.reset();
        server.reset();
        app.reset();
    }

    // The application with archiver (its component), served on a free port.
    void Serve(std::unique_ptr<TestArchiver> component)
    {
        archiver = component.get();
        app = std::make_unique<CServiceApp>(0, "Maker", "maker.example", "Quarn", "Tagline", "1.0", "1");
        app->AddComponent(component.release());
        server = std::make_unique<CServiceServer>(1025, app.get());
        server->fixedPassword.AppendSz(kPassword);
        const int port = FreeLoopbackPort();
        ASSERT_NE(0, port);
        server->SetPort(port);
        ASSERT_EQ(kListenOk, server->StartListening(nullptr, nullptr, nullptr, nullptr));
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
        serving = std::make_unique<ServingThread>(*server);
    }

    // verb with the parameters (each "name=value", URL-encoded by curl) and,
    // when not empty, a body posted as it is: the status and the body.
    AdminAnswer Ask(const std::string& verb, const std::vector<std::string>& parameters, const std::string& body = "")
    {
        const std::string token =
            RunTool({"curl", "-s", "--max-time", "10", "-0", base + "?ACTION=GETENCRYPT"}, 15000).output;
        std::vector<std::string> command = {"curl", "-s", "--max-time", "120", "-0", "-o", "-", "-w", "\n%{http_code}"};
        std::string query = "ACTION=" + verb + "&password=" + std::string(kPassword) + token;
        for (const std::string& parameter : parameters) {
            const size_t equals = parameter.find('=');
            query += "&" + parameter.substr(0, equals + 1) + Encoded(parameter.substr(equals + 1));
        }
        if (!body.empty()) {
            command.push_back("--data-binary");
            command.push_back(body);
            command.push_back("-H");
            command.push_back("Content-Type: text/plain");
        }
        command.push_back(base + "?" + query);
        const std::string output = RunTool(command, 130000).output;
        AdminAnswer answer;
        const size_t cut = output.rfind('\n');
        if (cut != std::string::npos) {
            answer.status = atoi(output.c_str() + cut + 1);
            answer.body = output.substr(0, cut);
        }
        return answer;
    }

    static std::string Encoded(const std::string& text)
    {
        static const char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (isalnum(c)) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }

    TestArchiver* archiver = nullptr;  // owned by app
    std::unique_ptr<CServiceApp> app;
    std::unique_ptr<CServiceServer> server;
    std::string base;
    std::unique_ptr<ServingThread> serving;
};

// An administration test whose messages carry a nonce of their own, so that
// queries find only them in the shared store.
class ArchiverNonceTest : public ArchiverAdminTest {
protected:
    void SetUp() final
    {
        ArchiverAdminTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        n = TestNonce();
        SetUpWithNonce();
    }
    // The test's own set-up, once curl and the store are ready and n is set.
    virtual void SetUpWithNonce() {}

    std::string n;
};
