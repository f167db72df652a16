// The POP3 Reader of the real quarn. IMAPFOLDERS, asked with curl as an
// administrator asks, of a scripted IMAP server that holds its LIST answer
// for two seconds: meanwhile quarn's own SMTP server takes a whole message
// from swaks, since the listing runs on a worker thread of its own and the
// command's answer waits for it without holding the main loop. Accounts
// that name no port, fetched in a network namespace of the test's own where
// scripted servers listen on POP3's and IMAP's own ports. The section's
// SSLVerifyPeer and the service's TLSCAFile decide whether an account on a
// Dovecot whose certificate no public CA signed is fetched over STLS (checked
// with its CA in TLSCAFile, or not checked), or refused by the check (its CA
// unknown).
#include "quarn_admin_fixture.h"
#include "tests/support/imap_scripted_server.h"
#include "tests/support/net/dovecot_server.h"
#include "tests/support/net/server_process.h"
#include "tests/support/other_thread.h"
#include "tests/support/pop3_scripted_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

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
    // The listing waits until swaks is done (20 s at most).
    const std::string swaksDone = (folder / "swaks-done").string();
    WriteFile("scenario.json", R"({
        "greeting": ["* OK ready\r\n"],
        "CAPABILITY": ["* CAPABILITY IMAP4rev1\r\n{tag} OK done\r\n"],
        "LOGIN": ["{tag} OK logged in\r\n"],
        "LIST": ["AWAIT )" + swaksDone + R"( 20", "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n* LIST (\\Noselect) \"/\" \"[Gmail]\"\r\n* LIST (\\HasNoChildren) \"/\" \"[Gmail]/Sent Mail\"\r\n{tag} OK done\r\n"],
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
        WriteFile(swaksDone, "");
    });
    EXPECT_EQ(folders.status, 200);
    EXPECT_EQ(folders.body, "INBOX\r\n[Gmail]/Sent Mail\r\n");
    EXPECT_EQ(swaks.exitCode, 0) << swaks.output;
    EXPECT_NE(swaks.output.find("<-  250 Message received"), std::string::npos) << swaks.output;
    EXPECT_LT(accepted, listed) << "the message was taken while the listing waited";
    EXPECT_EQ(Stop(), 0);
    for (const auto& log : std::filesystem::directory_iterator(folder / "logs"))
        EXPECT_EQ(ReadFile(log.path().string()).find("imap-secret"), std::string::npos)
            << log.path() << ": the password is never logged";
}

// In the namespace: loopback up, the scripted POP3 server on 110 and the
// IMAP one on 143, quarn once both listen, until each has seen its login
// (a minute at most); then quarn is stopped.
constexpr char kUsualPortsScript[] = R"SH(set -e
ip link set lo up
python3 pop3.py 127.0.0.1 110 pop3.json pop3.log & pop3=$!
python3 imap.py 143 imap.json imap.log & imap=$!
trap 'kill $pop3 $imap 2>/dev/null || true' EXIT
listens() { ss -Hltn "sport = :$1" | grep -q LISTEN; }
n=0
until listens 110 && listens 143; do n=$((n+1)); [ $n -lt 100 ] || exit 3; sleep 0.1; done
"$1" & quarn=$!
n=0
until grep -q '^USER alice' pop3.log 2>/dev/null && grep -q ' LOGIN ' imap.log 2>/dev/null; do
    n=$((n+1)); [ $n -lt 600 ] || break; sleep 0.1
done
kill -TERM $quarn
wait $quarn || true
)SH";

TEST(QuarnPOP3Reader, AccountsWithoutAPortAreFetchedOnTheirProtocolsOwnPort)
{
    TempFolder folder;
    if (access("/usr/bin/unshare", X_OK) != 0 ||
        RunProgram({"/usr/bin/unshare", "-n", "true", nullptr}, folder.Path(), {}, 10000).exitCode != 0)
        GTEST_SKIP() << "no network namespaces here (unshare missing or not permitted)";
    folder.Write("pop3.py", kScriptedServer);
    Script pop3;
    pop3.Send("+OK ready\r\n").Recv().Send("-ERR no STLS here\r\n").Recv().Send("+OK\r\n");
    pop3.Recv().Send("+OK logged in\r\n").Recv().Send("+OK\r\n.\r\n").Recv().Send("+OK bye\r\n");
    folder.Write("pop3.json", pop3.Json());
    folder.Write("imap.py", kScriptedIMAPServer);
    folder.Write("imap.json", R"({
        "greeting": ["* OK ready\r\n"],
        "CAPABILITY": ["* CAPABILITY IMAP4rev1\r\n{tag} OK done\r\n"],
        "LOGIN": ["{tag} NO [AUTHENTICATIONFAILED] not today\r\n"],
        "LOGOUT": ["* BYE\r\n{tag} OK bye\r\n"]
    })");
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    // Neither account names a port.
    folder.Write("quarn.cfg", "[Default]\nLogLevel=Debug\n[POP3Reader]\n"
                              "POP3AccountEnable0=1\nPOP3AccountEmail0=alice@local.test\nPOP3AccountServer0=127.0.0.1\n"
                              "POP3AccountName0=alice\nPOP3AccountPassword0=pw-alice\n"
                              "POP3AccountEnable1=1\nPOP3AccountEmail1=bob@local.test\nPOP3AccountServer1=127.0.0.1\n"
                              "POP3AccountName1=bob\nPOP3AccountPassword1=pw-bob\nPOP3AccountProt1=IMAP\n");
    const ProgramRun run = RunProgram({"/usr/bin/unshare", "-n", "/bin/sh", "-c", kUsualPortsScript, "sh",
                                       folder.Path("quarn").c_str(), nullptr},
                                      folder.Path(), {}, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
    const std::string pop3Lines = folder.Exists("pop3.log") ? folder.Read("pop3.log") : "";
    const std::string imapLines = folder.Exists("imap.log") ? folder.Read("imap.log") : "";
    EXPECT_NE(pop3Lines.find("USER alice\n"), std::string::npos)
        << pop3Lines << folder.Read("logs/POP3 Reader.log");
    EXPECT_NE(imapLines.find(" LOGIN "), std::string::npos) << imapLines << folder.Read("logs/POP3 Reader.log");
    EXPECT_EQ(folder.Read("logs/POP3 Reader.log").find("has port configured"), std::string::npos)
        << "the usual ports draw no warning";
}

class POP3ReaderVerification : public QuarnAdmin {};

TEST_F(POP3ReaderVerification, AnAccountIsFetchedOverSTLSWhenItsServerIsTrustedOrNotChecked)
{
    if (!DovecotServer::Available({}))
        GTEST_SKIP() << "dovecot's POP3 server is not installed";
    struct Case {
        const char* name;
        bool verify;
        bool caFileNamed;
        bool fetched;
    };
    const Case cases[] = {
        {"checked, its CA in TLSCAFile", true, true, true},
        {"not checked", false, false, true},
        {"checked, its CA unknown", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder serverFolder;
        DovecotServer dovecot;
        std::string error;
        ASSERT_TRUE(dovecot.Start(serverFolder.Path(), {{"alice", "pw-alice"}}, {}, error)) << error;
        dovecot.AddMessage("alice", "From: ann@remote.test\r\nTo: alice@local.test\r\nSubject: kept\r\n\r\nbody\r\n");
        Start(std::string(c.caFileNamed ? "TLSCAFile=" + dovecot.CertificateFile() + "\n" : "") +
              "[SMTPServer]\nDomains=local.test\n[SMTPSender]\nConnections=0\n[POP3Reader]\nSSLVerifyPeer=" +
              (c.verify ? "1" : "0") +
              "\nPOP3AccountEnable0=1\nPOP3AccountEmail0=alice@local.test\nPOP3AccountServer0=127.0.0.1\n"
              "POP3AccountPort0=" + std::to_string(dovecot.pop3Port) +
              "\nPOP3AccountName0=alice\nPOP3AccountPassword0=pw-alice\n");
        if (c.fetched) {
            EXPECT_TRUE(WaitUntil([&] { return dovecot.Log().find("retr=1/") != std::string::npos; }, 30000))
                << dovecot.Log() << ReadFile("logs/POP3 Reader.log");
            EXPECT_NE(dovecot.Log().find("TLS"), std::string::npos) << dovecot.Log();
            EXPECT_EQ(Stop(), 0);
        } else {
            // The check refuses the handshake. quarn's log may hold the
            // failure's line until it stops (a line written in the second
            // of the log's last flush waits for a later one).
            EXPECT_TRUE(WaitUntil([&] { return dovecot.Log().find("unknown ca") != std::string::npos; }, 30000))
                << dovecot.Log();
            EXPECT_EQ(Stop(), 0);
            EXPECT_NE(ReadFile("logs/POP3 Reader.log").find("Error communicating with server"), std::string::npos)
                << ReadFile("logs/POP3 Reader.log");
            EXPECT_EQ(dovecot.Log().find("Login: user=<alice>"), std::string::npos) << dovecot.Log();
        }
        EXPECT_EQ(dovecot.CountMessages("alice"), 1u) << "the account keeps its mail";
        ReadyForStart();
        // A new Dovecot may give its message the UID the last one gave.
        std::filesystem::remove_all(folder / "data/pop3");
    }
}

}  // namespace
