// The whole mail flow on loopback for the end-to-end tests: the real quarn
// in a working folder of its own, in the foreground without a service
// manager, starting its archive store (ostrel) as its child; Postfix's
// smtp-sink as the relay's smart host and as the local domain's mail server,
// dumping each message it takes; and a
// private Postfix that delivers the routed domain into a maildir and relays
// everything else through quarn. Clients come from addresses of their own
// on loopback: kRelayClient may relay by its address, kOutsider may not,
// kJournalSource is the Exchange server whose journal reports are unwrapped,
// and kRoamingClient relays after AUTH over STARTTLS.
#pragma once

#include "message/message_file_header.h"
#include "net/archiveproto/archive_results.h"
#include "platform/spawn.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_processes.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/ostrel_launch.h"
#include "tests/support/net/private_postfix.h"
#include "tests/support/net/smtp_sink.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/run_tool.h"
#include "tests/support/store_message_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

inline constexpr char kLocalDomain[] = "local.test";
inline constexpr char kRoutedDomain[] = "routed.test";
inline constexpr char kRelayClient[] = "127.0.0.1";
inline constexpr char kOutsider[] = "127.0.0.2";
inline constexpr char kJournalSource[] = "127.0.0.3";
inline constexpr char kRoamingClient[] = "127.0.0.4";
inline constexpr char kRoamingUser[] = "roamer";
inline constexpr char kRoamingPassword[] = "Roam-Pw-7";
inline constexpr char kE2EAdminPassword[] = "Adm1n-Pw";
// The local domain's known users, every local address the tests send to;
// any other address of it is refused.
inline constexpr char kLocalUsers[] = "ann@local.test,bob@local.test,journal@local.test,keeper@local.test,lou@local.test";

// Whether the shorter tier runs: under CI (CI=true) and unless
// QUARN_E2E_FULL=1 asks for the full one, which takes longer on two cores
// than the test command's limit of 600 s a test.
inline bool ShortTier()
{
    const char* ci = std::getenv("CI");
    const char* full = std::getenv("QUARN_E2E_FULL");
    return (ci && std::string(ci) == "true") || !full || std::string(full) != "1";
}

// What this machine lacks to run the flow; empty when nothing.
inline std::string E2EMissing()
{
    for (const char* program : {"/usr/sbin/smtp-sink", "/usr/sbin/smtp-source", "/usr/bin/swaks", "/usr/bin/curl",
                                PrivatePostfix::kMaster})
        if (!ProgramAvailable(program))
            return std::string(program) + " is not installed";
    if (geteuid() != 0)
        return "the private Postfix runs as root only";
    return "";
}

struct E2ESettings {
    // Routes besides the routed domain's ("domain:127.0.0.1:port" items).
    std::string routes;
    // Further lines of the SMTP server's and of the relay's sections.
    std::string serverLines;
    std::string relayLines;
    // Whether the private Postfix runs.
    bool postfix = true;
    // The log level of quarn's logs.
    const char* logLevel = "Debug";
    // Added to quarn's environment ("NAME=value" texts).
    std::vector<std::string> environment;
};

// One row of an archive query's answer, as the administration server gives it.
struct ArchivedRow {
    std::string ref;
    std::string from;
    std::string to;
    std::string subject;
    std::string attach;
};

class E2EWorld {
public:
    E2EWorld() = default;
    ~E2EWorld() { StopQuarn(); }
    E2EWorld(const E2EWorld&) = delete;
    E2EWorld& operator=(const E2EWorld&) = delete;

    // Starts the sink, the private Postfix and quarn with its store, and
    // waits until quarn takes mail and its store is ready; empty, or what
    // failed.
    std::string Start(const E2ESettings& given)
    {
        settings = given;
        std::string error;
        if (!sink.Start(folder, {}, error) || !mailboxes.StartAt(folder, "mailboxes", 0, {}, error))
            return "smtp-sink: " + error;
        if (settings.postfix) {
            std::filesystem::create_directories(folder.Path("postfix"));
            PrivatePostfixSettings postfixSettings;
            postfixSettings.maildirDomains = kRoutedDomain;
            std::vector<int> free = FreeLoopbackPorts(2);
            if (free.size() != 2)
                return "no free loopback ports";
            smtpPort = free[0];
            adminPort = free[1];
            postfixSettings.relayHost = "127.0.0.1:" + std::to_string(smtpPort);
            if (!postfix.Start(folder.Path("postfix/"), postfixSettings, error))
                return "Postfix: " + error;
        } else {
            std::vector<int> free = FreeLoopbackPorts(2);
            if (free.size() != 2)
                return "no free loopback ports";
            smtpPort = free[0];
            adminPort = free[1];
        }
        if (!LayOutOstrelFolder(folder.Path(), store))
            return "no free loopback ports for the archive store";
        // With an administrator's password, which quarn reads to hand its
        // store the store's settings.
        WriteOstrelAdministeredConfiguration(folder.Path(), store, "Ostrel-Adm1n-Pw");
        std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
        std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
        std::string routes = settings.routes;
        if (settings.postfix)
            routes = std::string(kRoutedDomain) + ":127.0.0.1:" + std::to_string(postfix.port) +
                     (routes.empty() ? "" : "," + routes);
        folder.Write("quarn.cfg",
                     std::string("[Default]\nLogLevel=") + settings.logLevel + "\n[Service]\nPort=" +
                         std::to_string(adminPort) + "\n[Administrator]\nPassword=" + kE2EAdminPassword +
                         "\n[SMTPServer]\nPort=" + std::to_string(smtpPort) + "\nHost=127.0.0.1\nDomains=" +
                         kLocalDomain + "\nDomainPrimary=" + kLocalDomain + "\nAuthenticationUsers=" + kRoamingUser +
                         ":" + kRoamingPassword + "\nUsers=" + kLocalUsers + "\n" + settings.serverLines +
                         "[SMTPSender]\nHost=127.0.0.1\nPort=" + std::to_string(mailboxes.port) +
                         "\nUseSmartHost=1\nSmartHost=127.0.0.1\nSmartPort=" +
                         std::to_string(sink.port) + "\nTLS=0\nDomainRoutes=" + routes + "\n" +
                         settings.relayLines + "[Archiver]\nEnableSMTP=1\nArchiveStorePort=" +
                         std::to_string(store.admin) + "\nArchiveStoreIndexPort=" + std::to_string(store.index) +
                         "\nArchiveStoreQueryPort=" + std::to_string(store.query) + "\nJournalSources=" +
                         kJournalSource + "\n");
        return LaunchQuarn();
    }

    // Starts quarn in its folder and waits (generously: a loaded machine
    // starts it slowly) until it greets on its SMTP port and its store
    // answers Ready; empty, or what failed.
    std::string LaunchQuarn()
    {
        quarn = std::make_unique<CChildProcess>();
        if (StartQuarnIn(*quarn, folder.Path(), settings.environment) != 0)
            return "quarn did not start";
        if (!WaitUntil([&] { return quarn->Ended() || Greets(smtpPort); }, 180000) || quarn->Ended())
            return "quarn does not take mail:\n" + folder.Read("logs/Tarnwick Quarn.log");
        if (!WaitUntil([&] { return OstrelAnswersReady(store.index); }, 180000))
            return "the archive store is not ready:\n" + folder.Read("logs/Archiver.log");
        return "";
    }

    int QuarnPid() const { return quarn ? static_cast<int>(quarn->Pid()) : 0; }

    // The archive store quarn runs; 0 when none runs.
    int StorePid() const
    {
        const std::vector<int> children = QuarnPid() ? ChildrenNamed(QuarnPid(), "ostrel") : std::vector<int>{};
        return children.empty() ? 0 : children[0];
    }

    // Kills quarn (and with it its store, which ends with it) with SIGKILL
    // and waits until both are gone and the ports free.
    bool KillQuarn()
    {
        const int storePid = StorePid();
        quarn->Signal(SIGKILL);
        quarn->Wait(60000, nullptr);
        if (storePid && !WaitUntil([&] { return !ProcessAlive(storePid); }, 60000))
            kill(storePid, SIGKILL);
        return WaitUntil([&] { return !ProcessAlive(storePid) && !Greets(smtpPort); }, 60000);
    }

    // Stops quarn as a service manager does (SIGTERM), killing it after a
    // minute, and any store left behind; its exit code, -1 when killed.
    int StopQuarn()
    {
        if (!quarn || quarn->Ended())
            return quarn ? quarn->ExitCode() : -1;
        const int storePid = StorePid();
        quarn->Signal(SIGTERM);
        int code = -1;
        if (quarn->Wait(60000, nullptr) == CChildProcess::kEnded)
            code = quarn->ExitCode();
        else
            quarn->Signal(SIGKILL), quarn->Wait(10000, nullptr);
        if (storePid && !WaitUntil([&] { return !ProcessAlive(storePid); }, 30000))
            kill(storePid, SIGKILL);
        return code;
    }

    // swaks from the client address to quarn's SMTP port, with options.
    ToolResult Swaks(const char* client, const std::vector<std::string>& options) const
    {
        std::vector<std::string> argv = {"swaks", "--server", "127.0.0.1", "--port", std::to_string(smtpPort),
                                         "--local-interface", client, "--timeout", "60", "--helo", "client.test"};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunTool(argv, 120000);
    }

    // The name in "250 Message received: <name>" of a swaks run; empty
    // when the message was not taken.
    static std::string Received(const ToolResult& run)
    {
        static const std::string kAnswer = "250 Message received: ";
        const size_t at = run.output.find(kAnswer);
        if (at == std::string::npos)
            return "";
        const size_t start = at + kAnswer.size();
        return run.output.substr(start, run.output.find('\n', start) - start);
    }

    // An administration verb with its parameters (URL-encoded by curl) and,
    // when not empty, a body posted as it is, logged in as the
    // Administrator: the status and the body.
    std::pair<int, std::string> Admin(const std::string& verb,
                                      const std::vector<std::pair<std::string, std::string>>& parameters,
                                      const std::string& body = "") const
    {
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "120", "--digest", "-u",
                                         std::string("Administrator:") + kE2EAdminPassword, "-o", "-", "-w",
                                         "\n%{http_code}"};
        for (const auto& [name, value] : parameters) {
            argv.push_back("--url-query");
            argv.push_back(name + "=" + value);
        }
        if (!body.empty())
            argv.insert(argv.end(), {"--data-binary", body, "-H", "Content-Type: text/plain"});
        argv.push_back("http://127.0.0.1:" + std::to_string(adminPort) + "/?ACTION=" + verb);
        std::string output = RunTool(argv, 130000).output;
        const size_t cut = output.rfind('\n');
        if (cut == std::string::npos)
            return {0, output};
        const int status = atoi(output.c_str() + cut + 1);
        output.resize(cut);
        return {status, std::move(output)};
    }

    // The rows EXPORTQUERYLIST answers for the criteria; empty when it
    // failed or found nothing.
    std::vector<ArchivedRow> Query(std::vector<std::pair<std::string, std::string>> criteria) const
    {
        criteria.emplace_back("count", "100000");
        const auto [status, body] = Admin("EXPORTQUERYLIST", criteria);
        ArchiveResults results;
        std::vector<ArchivedRow> rows;
        if (status != 200 || !ParseArchiveResults(body, results))
            return rows;
        for (const ArchiveResultRow& row : results.rows) {
            auto value = [&row](const char* name) {
                const std::string* found = row.Find(name);
                return found ? *found : std::string();
            };
            rows.push_back({value("ref"), value("from"), value("to"), value("subject"), value("attach")});
        }
        return rows;
    }

    // The rows of Query once it finds any, asked again for up to three
    // minutes while the store indexes; empty when none came.
    std::vector<ArchivedRow> QueryUntilFound(const std::vector<std::pair<std::string, std::string>>& criteria) const
    {
        std::vector<ArchivedRow> rows;
        WaitUntil(
            [&] {
                rows = Query(criteria);
                if (rows.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return !rows.empty();
            },
            180000);
        return rows;
    }

    // The message EXPORTGETEMAIL gives back for ref, without its message
    // file's header and envelope; empty when none came.
    std::string Fetch(const std::string& ref) const
    {
        auto [status, body] = Admin("EXPORTGETEMAIL", {{"ref", ref}});
        MessageFileHeader header;
        if (status != 200 ||
            ReadMessageFileHeader(body, static_cast<int64_t>(body.size()), header) != kMessageFileOk ||
            header.placeholder)
            return "";
        body.erase(0, kMessageFileHeaderSize);
        body.resize(std::min(body.size(), static_cast<size_t>(header.contentLength)));
        return std::move(body);
    }

    // Whether nothing is in flight: no message file in quarn's working
    // stores or its archive folders, and the archive store holds no file it
    // took and has not stored. A message handled, relayed and archived
    // cannot come again once this holds, nor can a report of it: a second
    // delivery or copy would need a file here.
    bool Settled() const
    {
        for (const char* name : {"emailrecv", "emailin", "emailprocess", "emailqueue", "emailout", "emailretry",
                                 "archive/input", "archive/queue"})
            if (StoreFiles(name) != 0)
                return false;
        const HttpAnswer answer = HttpGet(store.index, "/?action=status", kOstrelStatusSeconds);
        ArchiveStoreStatus status;
        return answer.status == 200 && ParseArchiveStoreStatus(answer.body, status) && status.hasQueue &&
               status.queue == 0;
    }

    // Waits (generously) until Settled holds; false when it never did.
    bool AwaitSettled() const { return WaitUntil([&] { return Settled(); }, 120000); }

    // The message files in one of quarn's store folders ("emailqueue" ...).
    int StoreFiles(const char* name) const { return MessageFilesIn(folder.Path(name)); }

    // The texts of the message files in one of quarn's store folders.
    std::vector<std::string> StoreTexts(const char* name) const
    {
        std::vector<std::string> texts;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path(name), error))
            if (entry.path().extension() == ".twml")
                texts.push_back(TempFolder::ReadPath(entry.path().string()));
        return texts;
    }

    // How often the relay's log says that delivering the message name failed.
    int RelayFailures(const std::string& name) const
    {
        const std::string log = folder.Read("logs/SMTP Relay.log");
        const std::string mark = "Email delivery failure <" + name + ">";
        int count = 0;
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            ++count;
        return count;
    }

    // quarn's logs that tell where a message went, for failure messages.
    std::string Logs() const
    {
        std::string text;
        for (const char* name : {"Tarnwick Quarn", "SMTP Server", "SMTP Relay", "Archiver"})
            text += std::string("== ") + name + "\n" + folder.Read(std::string("logs/") + name + ".log");
        return text;
    }

    TempFolder folder;
    SinkServer sink;
    // The mail server of the local domain, holding its mailboxes.
    SinkServer mailboxes;
    PrivatePostfix postfix;
    OstrelPorts store;
    int smtpPort = 0;
    int adminPort = 0;

private:
    // Whether the port greets with 220.
    static bool Greets(int port)
    {
        const int handle = ConnectLoopbackRaw(port);
        if (handle < 0)
            return false;
        timeval limit{5, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char greeting[4] = {};
        const bool greets = recv(handle, greeting, 3, MSG_WAITALL) == 3 && std::string(greeting, 3) == "220";
        close(handle);
        return greets;
    }

    E2ESettings settings;
    std::unique_ptr<CChildProcess> quarn;
};
