// A new user's first run: scripts/run-server lays out a scratch working
// folder from the built programs, writes its starter configuration and
// starts quarn; the swaks line it prints archives a message, the curl line
// it prints (the README's, with the password put in) finds it, and nothing
// is left in the mail flow to relay.
#include "message/message_file_header.h"
#include "net/archiveproto/archive_results.h"
#include "platform/spawn.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_processes.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/store_message_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr char kFirstRunPassword[] = "First-Run-Pw";

// A free loopback port whose next two ports are free as well (the archive
// store's three ports follow one another); 0 when none was found.
int FreeLoopbackPortRun()
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int base = FreeLoopbackPort();
        CServerSocket second, third;
        if (base && ReserveLoopbackPort(base + 1) && ReserveLoopbackPort(base + 2) &&
            ListenLoopback(second, 15, base + 1) == base + 1 && ListenLoopback(third, 15, base + 2) == base + 2)
            return base;
    }
    return 0;
}

// The line of the script's output that starts with prefix, from there; empty
// when there is none yet.
std::string OutputLine(const std::string& output, const std::string& prefix)
{
    const size_t at = output.find("\n" + prefix);
    if (at == std::string::npos)
        return "";
    const size_t end = output.find('\n', at + 1);
    return end == std::string::npos ? "" : output.substr(at + 1, end - at - 1);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(FirstRun, TheScriptsStarterConfigurationArchivesTheMessageOfItsSwaksLine)
{
    for (const char* program : {"/usr/bin/swaks", "/usr/bin/curl"})
        if (!ProgramAvailable(program))
            GTEST_SKIP() << program << " is not installed";
    TempFolder folder;
    const std::vector<int> ports = FreeLoopbackPorts(2);
    const int storePort = FreeLoopbackPortRun();
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_NE(storePort, 0);
    const std::string run = folder.Path("run");

    std::vector<std::string> variables = {
        std::string("QUARN_BUILD=") + BuildFolder(),   "QUARN_RUN=" + run,
        "QUARN_SMTP_PORT=" + std::to_string(ports[0]), "QUARN_ADMIN_PORT=" + std::to_string(ports[1]),
        "QUARN_STORE_PORT=" + std::to_string(storePort), std::string("QUARN_ADMIN_PASSWORD=") + kFirstRunPassword};
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("QUARN_", 0) != 0)
            variables.emplace_back(*entry);
    std::vector<const char*> environment;
    for (const std::string& variable : variables)
        environment.push_back(variable.c_str());
    environment.push_back(nullptr);

    // The script's output goes to a file the test reads while quarn runs.
    const std::string script = SourcePath("/scripts/run-server");
    const std::string output = folder.Path("output.txt");
    const char* argv[] = {"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", script.c_str(), output.c_str(), nullptr};
    SpawnOptions options;
    options.environment = environment.data();
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    CChildProcess server;
    ASSERT_EQ(server.Start(argv[0], argv, options), 0);
    struct Stop {
        CChildProcess& server;
        ~Stop()
        {
            if (server.Ended())
                return;
            const std::vector<int> stores = ChildrenNamed(static_cast<int>(server.Pid()), "ostrel");
            server.Signal(SIGTERM);
            if (server.Wait(60000, nullptr) != CChildProcess::kEnded)
                server.Signal(SIGKILL), server.Wait(10000, nullptr);
            for (int store : stores)
                if (!WaitUntil([&] { return !ProcessAlive(store); }, 30000))
                    kill(store, SIGKILL);
        }
    } stop{server};

    std::string swaks, curl;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string text = "\n" + TempFolder::ReadPath(output);
            swaks = OutputLine(text, "  swaks ");
            curl = OutputLine(text, "  curl ");
            return server.Ended() || (!swaks.empty() && !curl.empty());
        },
        60000))
        << TempFolder::ReadPath(output);
    ASSERT_FALSE(server.Ended()) << TempFolder::ReadPath(output);
    const std::string printed = TempFolder::ReadPath(output);
    EXPECT_NE(printed.find("SMTP on 127.0.0.1:" + std::to_string(ports[0]) + ", archiving on"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("the password in the [Administrator] section of " + run + "/quarn.cfg"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find(kFirstRunPassword), std::string::npos) << printed;
    EXPECT_EQ(std::filesystem::status(run + "/quarn.cfg").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    // The README shows the same lines for the starter's own ports.
    const std::string readme = TempFolder::ReadPath(SourcePath("/README.md"));
    for (const std::string& line : {swaks, curl}) {
        std::string shown = Replaced(line.substr(2), ":" + std::to_string(ports[0]) + " ", ":2525 ");
        shown = Replaced(shown, ":" + std::to_string(ports[1]) + "/", ":10000/");
        EXPECT_NE(readme.find(shown), std::string::npos) << shown;
    }

    // quarn takes mail once it greets on the printed port; the swaks line
    // then archives its message.
    ToolResult sent;
    ASSERT_TRUE(WaitUntil(
        [&] {
            sent = RunTool({"sh", "-c", swaks + " --timeout 60"}, 120000);
            if (sent.output.find("Connection refused") == std::string::npos || server.Ended())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return false;
        },
        180000))
        << sent.output;
    ASSERT_NE(sent.output.find("250 Message received: "), std::string::npos)
        << sent.output << "\n" << TempFolder::ReadPath(run + "/logs/SMTP Server.log");

    // The curl line, with the password put in, lists it once the store
    // indexed it; its ref fetches the message back.
    const std::string query = Replaced(curl, "your-password", kFirstRunPassword);
    ArchiveResults results;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const ToolResult listed = RunTool({"sh", "-c", query + " --silent --max-time 60"}, 70000);
            results = {};
            if (ParseArchiveResults(listed.output, results) && !results.rows.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return false;
        },
        180000))
        << TempFolder::ReadPath(run + "/logs/Archiver.log");
    ASSERT_EQ(results.rows.size(), 1u);
    const std::string* subject = results.rows[0].Find("subject");
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(*subject, "First archived message");
    const std::string* ref = results.rows[0].Find("ref");
    ASSERT_NE(ref, nullptr);
    const ToolResult fetched =
        RunTool({"curl", "--silent", "--max-time", "60", "--digest", "-u",
                 std::string("Administrator:") + kFirstRunPassword,
                 "http://127.0.0.1:" + std::to_string(ports[1]) + "/?ACTION=EXPORTGETEMAIL&ref=" + *ref},
                70000);
    MessageFileHeader header;
    ASSERT_EQ(ReadMessageFileHeader(fetched.output, static_cast<int64_t>(fetched.output.size()), header),
              kMessageFileOk);
    EXPECT_NE(fetched.output.find("Subject: First archived message\r\n"), std::string::npos) << fetched.output;

    // Archived, the message left the mail flow: nothing waits to be relayed.
    EXPECT_TRUE(WaitUntil(
        [&] {
            int left = 0;
            for (const char* store : {"emailin", "emailprocess", "emailqueue", "emailout", "emailretry"})
                left += MessageFilesIn(run + "/" + store);
            return left == 0;
        },
        60000))
        << TempFolder::ReadPath(run + "/logs/SMTP Relay.log");
}

}  // namespace
