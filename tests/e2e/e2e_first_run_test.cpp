// A new user's first run: scripts/run-server lays out a scratch working
// folder from the built programs, writes its starter configuration and
// starts quarn; the swaks line it prints archives a message, the curl line
// it prints (the README's, with the password put in) finds it, nothing is
// left in the mail flow to relay, and the web interface it names lists the
// message to the administrator logged in as Administrator with the
// administration password.
#include "foundation/text/string_replace.h"
#include "message/message_file_header.h"
#include "net/archiveproto/archive_results.h"
#include "tests/support/build_paths.h"
#include "tests/support/curl_get.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/run_server_script.h"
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

namespace {

constexpr char kFirstRunPassword[] = "First-Run-Pw";

TEST(FirstRun, TheScriptsStarterConfigurationArchivesTheMessageOfItsSwaksLine)
{
    for (const char* program : {"/usr/bin/swaks", "/usr/bin/curl"})
        if (!ProgramAvailable(program))
            GTEST_SKIP() << program << " is not installed";
    TempFolder folder;
    RunServerScript script;
    const std::string started = script.Start(folder, kFirstRunPassword);
    ASSERT_EQ(started, "");
    const std::string& run = script.run;
    CChildProcess& server = script.Server();
    const std::vector<int> ports = {script.smtpPort, script.adminPort};

    std::string swaks, curl;
    ASSERT_TRUE(WaitUntil(
        [&] {
            swaks = script.Line("  swaks ");
            curl = script.Line("  curl ");
            return server.Ended() || (!swaks.empty() && !curl.empty());
        },
        60000))
        << script.Output();
    ASSERT_FALSE(server.Ended()) << script.Output();
    const std::string printed = script.Output();
    EXPECT_NE(printed.find("SMTP on 127.0.0.1:" + std::to_string(ports[0]) + ", archiving on"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("the password in the [Administrator] section of " + run + "/quarn.cfg"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find(kFirstRunPassword), std::string::npos) << printed;
    const std::string web = "http://127.0.0.1:" + std::to_string(script.webPort) + "/";
    const std::string webLine = script.Line("run-server: web interface on ");
    EXPECT_EQ(webLine, "run-server: web interface on " + web +
                           " : log in as Administrator with the administration password (administrator@local.test)")
        << printed;
    EXPECT_EQ(std::filesystem::status(run + "/quarn.cfg").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    // The README shows the same lines for the starter's own ports.
    const std::string readme = TempFolder::ReadPath(SourcePath("/README.md"));
    for (const std::string& line : {swaks, curl}) {
        std::string shown = ReplaceAll(line.substr(2), ":" + std::to_string(ports[0]) + " ", ":2525 ");
        shown = ReplaceAll(shown, ":" + std::to_string(ports[1]) + "/", ":10000/");
        EXPECT_NE(readme.find(shown), std::string::npos) << shown;
    }
    EXPECT_NE(readme.find(ReplaceAll(webLine, ":" + std::to_string(script.webPort) + "/", ":8080/")), std::string::npos)
        << webLine;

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
    const std::string query = ReplaceAll(curl, "your-password", kFirstRunPassword);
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

    // The web interface's archive page, its templates laid out beside the
    // program: the administrator logs in as Administrator with the
    // administration password, and a search without criteria lists the
    // message of today.
    const std::string jar = folder.Path("cookies.txt");
    const CurlAnswer form = CurlGet(web);
    EXPECT_EQ(form.status, 200) << form.body;
    EXPECT_NE(form.body.find("Keep me logged in"), std::string::npos) << form.body;
    const CurlAnswer archive =
        CurlGet(web, {"-c", jar, "-b", jar, "--data-urlencode", "TWK_USER=Administrator", "--data-urlencode",
                      std::string("TWK_PASS=") + kFirstRunPassword});
    EXPECT_EQ(archive.status, 200) << archive.body;
    EXPECT_NE(archive.body.find("Archive of Administrator"), std::string::npos) << archive.body;
    EXPECT_NE(archive.body.find(">First archived message</a>"), std::string::npos) << archive.body;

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
