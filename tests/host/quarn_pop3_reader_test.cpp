// The POP3 Reader of the real quarn: IMAPFOLDERS, asked with curl as an
// administrator asks, of a scripted IMAP server that holds its LIST answer
// for two seconds: meanwhile quarn's own SMTP server takes a whole message
// from swaks, since the listing runs on a worker thread of its own and the
// command's answer waits for it without holding the main loop.
#include "quarn_admin_fixture.h"
#include "tests/support/imap_scripted_server.h"
#include "tests/support/net/server_process.h"
#include "tests/support/other_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

class ImapFoldersProgram : public QuarnAdmin {
protected:
    void SetUp() override
    {
        QuarnAdmin::SetUp();
        if (access("/usr/bin/curl", X_OK) != 0 || !ProgramAvailable("/usr/bin/swaks"))
            GTEST_SKIP() << "curl or swaks is not installed";
        // The relay stays idle: the message waits in the queue.
        StartWithSMTPServer("[SMTPSender]\nConnections=0\n");
    }
};

TEST_F(ImapFoldersProgram, SwaksIsAnsweredWhileTheFolderListWaits)
{
    const int imapPort = FreeLoopbackPort();
    WriteFile("scenario.json", R"({
        "greeting": ["* OK ready\r\n"],
        "CAPABILITY": ["* CAPABILITY IMAP4rev1\r\n{tag} OK done\r\n"],
        "LOGIN": ["{tag} OK logged in\r\n"],
        "LIST": ["PAUSE 2", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\Noselect) \"/\" \"[Gmail]\"\r\n* LIST (\\HasNoChildren) \"/\" \"[Gmail]/Sent Mail\"\r\n{tag} OK done\r\n"],
        "LOGOUT": ["* BYE\r\n{tag} OK bye\r\n"]
    })");
    WriteFile("imap.py", kScriptedIMAPServer);
    ServerProcess imap;
    std::string error;
    ASSERT_TRUE(imap.Start({"/usr/bin/python3", (folder / "imap.py").string(), std::to_string(imapPort),
                            (folder / "scenario.json").string(), (folder / "imap.log").string()},
                           imapPort, 10000, error))
        << error;

    using Clock = std::chrono::steady_clock;
    Clock::time_point listed, accepted;
    CurlAnswer folders;
    ToolResult swaks;
    RunOnThreads(2, "Client", [&](int which) {
        if (which == 0) {
            folders = CurlGet(base + "?ACTION=IMAPFOLDERS&user=u&pass=imap-secret&host=127.0.0.1&port=" +
                                  std::to_string(imapPort),
                              {"-u", std::string("Administrator:") + kAdminPassword});
            listed = Clock::now();
            return;
        }
        // Once the listing has begun to wait on the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        swaks = RunTool({"swaks", "--server", "127.0.0.1", "--port", std::to_string(smtpPort), "--from",
                         "ann@remote.test", "--to", "bob@local.test", "--timeout", "10"},
                        15000);
        accepted = Clock::now();
    });
    EXPECT_EQ(folders.status, 200);
    EXPECT_EQ(folders.body, "INBOX\r\n[Gmail]/Sent Mail\r\n");
    EXPECT_EQ(swaks.exitCode, 0) << swaks.output;
    EXPECT_NE(swaks.output.find("<-  250 Message received"), std::string::npos) << swaks.output;
    EXPECT_LT(accepted + std::chrono::milliseconds(500), listed)
        << "the message was taken well before the listing came";
    EXPECT_EQ(Stop(), 0);
    for (const auto& log : std::filesystem::directory_iterator(folder / "logs"))
        EXPECT_EQ(ReadFile(log.path().string()).find("imap-secret"), std::string::npos)
            << log.path() << ": the password is never logged";
}

}  // namespace
