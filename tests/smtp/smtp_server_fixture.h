// quarn's SMTP server in the test process, listening on a loopback port
// with a test certificate, its passes run by a thread of its own. The
// server is made once per suite; a test reconfigures it with the lines of
// its [SMTPServer] section. Peers are real programs: python3 sockets
// (SMTPDialogue), swaks and openssl s_client.
#pragma once

#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "foundation/codecs/base64.h"
#include "net/cert_store.h"
#include "smtp/smtp_server.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "tests/support/net/test_certificate.h"
#include "tests/support/python_lines.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_record.h"
#include "tests/support/working_folder_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// text in base64 on one line.
inline std::string Base64Of(const std::string& text)
{
    CStr encoded;
    Base64Encode(text, encoded, 0);
    return std::string(encoded.View());
}

// The server with its component log kept in memory.
class TestSMTPServer : public CSMTPServer {
public:
    using CSMTPServer::CSMTPServer;
    CLog* CreateLog() override { return new LinesLog("SMTP Server", kLogDebug); }
    LinesLog& Lines() { return *static_cast<LinesLog*>(GetLog()); }
};

// Runs each case on a connection of its own: reads the greeting, then per
// text sends it and reads one whole reply ("<closed>" once the server has
// closed). Prints per case the greeting and the replies, each as hex.
inline constexpr char kSMTPDialogueScript[] = R"PY(
import socket, sys, re
port = int(sys.argv[1])
last = re.compile(rb'(^|\r\n)\d{3} [^\r\n]*\r\n$|(^|\r\n)\d{3}\r\n$')
def reply(s, buf):
    while not last.search(buf[0]):
        data = s.recv(65536)
        if not data:
            out, buf[0] = buf[0], b''
            return out + b'<closed>'
        buf[0] += data
    out, buf[0] = buf[0], b''
    return out
for case in sys.argv[2:]:
    sends = [bytes.fromhex(x) for x in case.split(',')] if case != '-' else []
    s = socket.create_connection(('127.0.0.1', port), timeout=20)
    buf = [b'']
    answers = [reply(s, buf)]
    for text in sends:
        try:
            s.sendall(text)
            answers.append(reply(s, buf))
        except OSError:
            answers.append(b'<closed>')
    s.close()
    print(' '.join(a.hex() or '-' for a in answers))
)PY";

class SMTPServerSuite : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        // Logs and traces go below the working folder.
        inFolder.emplace(folder->Path());
        ASSERT_EQ(MakeTestCertificate(*folder, "smtp").exitCode, 0);
        SetCertificateFolder(folder->Path("certs/").c_str());
        descriptor = new CXMLDocument;
        ASSERT_TRUE(LoadShippedDescriptor(*descriptor));
        users = new CUserDatabase;
        ASSERT_EQ(users->Open(folder->Path().c_str(), "email"), 0);
        CUserRecord record(users);
        record.SetUserName("ann");
        record.SetEmail("ann@local.test");
        record.SetPassword("Ann-Secret-1");
        ASSERT_EQ(users->AddUser(&record, true), 1);
        server = new TestSMTPServer(users, nullptr, nullptr);
        server->OpenLog();
        port = FreeLoopbackPort();
        ASSERT_NE(port, 0);
    }

    static void TearDownTestSuite()
    {
        serving.reset();
        delete server;
        server = nullptr;
        delete users;
        delete descriptor;
        SetCertificateFolder(nullptr);
        inFolder.reset();
        delete folder;
    }

protected:
    // Configures the server with these [SMTPServer] lines (and any other
    // sections after them) beside its port and certificate, and serves.
    static void Configure(const std::string& lines)
    {
        serving.reset();
        CConfig config;
        std::string text = "[Default]\nLogLevel=Debug\n[SMTPServer]\nPort=" + std::to_string(port) +
                           "\nHost=127.0.0.1\nSSLCert=smtp\nDomains=local.test\nDomainPrimary=local.test\n" + lines;
        config.LoadText(text.c_str());
        server->Configure(&config, descriptor->root, 0);
        if (!server->plain.listening) {
            int plainResult = 0;
            server->StartListening(&plainResult, nullptr, nullptr, nullptr);
        }
        ASSERT_TRUE(server->plain.listening);
        serving = std::make_unique<ServingThread>(*server);
    }

    // Per case, the greeting and the replies to the texts sent one by one.
    static std::vector<std::vector<std::string>> Dialogues(const std::vector<std::vector<std::string>>& cases)
    {
        std::vector<std::string> arguments = {std::to_string(port)};
        for (const std::vector<std::string>& sends : cases) {
            std::string argument;
            for (const std::string& text : sends)
                argument += (argument.empty() ? "" : ",") + HexOfBytes(text);
            arguments.push_back(argument.empty() ? "-" : argument);
        }
        return RepliesOfScript(kSMTPDialogueScript, arguments);
    }

    // Runs a dialogue script with arguments; the replies of each case, which
    // the script prints as one line of hex texts separated by blanks.
    static std::vector<std::vector<std::string>> RepliesOfScript(const char* script,
                                                                 const std::vector<std::string>& arguments)
    {
        std::vector<std::vector<std::string>> answers;
        for (const std::string& line : PythonLines(script, arguments)) {
            std::vector<std::string> replies;
            size_t at = 0;
            while (at <= line.size()) {
                size_t blank = line.find(' ', at);
                if (blank == std::string::npos)
                    blank = line.size();
                replies.push_back(BytesOfHex(line.substr(at, blank - at)));
                at = blank + 1;
            }
            answers.push_back(replies);
        }
        return answers;
    }

    static std::vector<std::string> Dialogue(const std::vector<std::string>& sends)
    {
        auto answers = Dialogues({sends});
        return answers.empty() ? std::vector<std::string>{} : answers.front();
    }

    // swaks against the server with these options; its transcript.
    static ToolResult Swaks(std::vector<std::string> options)
    {
        std::vector<std::string> argv = {"swaks", "--server", "127.0.0.1", "--port", std::to_string(port),
                                         "--timeout", "20", "--helo", "client.test"};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunTool(argv, 30000);
    }

    static inline TempFolder* folder = nullptr;
    static inline CXMLDocument* descriptor = nullptr;
    static inline CUserDatabase* users = nullptr;
    static inline TestSMTPServer* server = nullptr;
    static inline std::unique_ptr<ServingThread> serving;
    static inline int port = 0;
    static inline std::optional<WorkingFolderScope> inFolder;
};
