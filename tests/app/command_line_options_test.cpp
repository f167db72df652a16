// The product's and the mail server's command-line options, run through the
// real program: matching, usage texts, exit codes and what they do to files.
#include "core/crypto/encrypted_file.h"
#include "core/crypto/xor_cipher.h"
#include "tests/app/quarn_in_folder.h"
#include "tests/support/net/dns_namespace_run.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every option is handled and ends the process: none of them may start the
// server (which would run until the time limit). Case and prefix forms
// reach the same option.
TEST(ProductOptions, EveryFormEndsWithItsExitCode)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* output;  // a part of what it prints; null: not checked
    };
    const std::vector<Case> cases = {
        {{"-testants"}, 0, nullptr},
        {{"-TESTANTS"}, 0, nullptr},
        {{"-testrar"}, 0, nullptr},
        {{"-TestFtp"}, 0, nullptr},
        {{"-exchangeregisterbindings:3"}, 0, nullptr},
        {{"-testspf"}, 0, nullptr},
        {{"-TESTTNEF"}, 0, nullptr},
        {{"-testemail"}, 0, nullptr},
        {{"-testattachimage"}, 0, nullptr},
        {{"-testhoneypot"}, 0, nullptr},
        {{"-honeypotlistglobalbees"}, 0, nullptr},
        {{"-testgreylist"}, 0, nullptr},
        {{"-testdataindex"}, 0, nullptr},
        {{"-TestClasses"}, 1, nullptr},
        {{"-TESTMXLOOKUPLOG"}, 1, nullptr},
        {{"-testmxlookup", "0"}, 1, nullptr},
        {{"-exchangestart"}, 1, "-exchangestart: not available on this platform"},
        {{"-testiis"}, 1, "-testiis: not available on this platform"},
        {{"-SMTPSVCSETSMARTHOSTx", "relay.test"}, 1, "not available on this platform"},
        {{"-SmtpSendDirsNow", "-server", "127.0.0.1"}, 1,
         "-smtpsenddirs: the configuration quarn.cfg cannot be read"},
        {{"-smtpsenddirs", "-server", "127.0.0.1", "-port", "2525"}, 1,
         "-smtpsenddirs: the configuration quarn.cfg cannot be read"},
        {{"-exchangestop"}, 1, "-exchangestop: not available on this platform"},
        {{"-EXCHANGESTOP"}, 1, "-EXCHANGESTOP: not available on this platform"},
        {{"-exoledb"}, 1, "ExOleDB Connect Error: No mailbox specified -8"},
        {{"-exoledb", "-a", "u", "-p", "pw", "-e", "journal@corp.example"}, 1,
         "ExOleDB Connect Error: Connection: Exchange store access is not available on this platform -5"},
        {{"-smtpsvcsetportx", "0"}, 1, "Usage: -smtpsvcsetport <portnumber>\nERROR: Port should not be zero\n"},
        {{"-smtpsvcsetport"}, 1, "Usage: -smtpsvcsetport <portnumber>\n"},
        {{"-SmtpSvcSetPort2", "2525"}, 1, "not available on this platform"},
        {{"-smtpsvcgetsmarthostnow"}, 1, "not available on this platform"},
        {{"-exchangesmtpsettings", "u", "p"}, 1,
         " -exchangesmtpsettings <username> <password> <ExchangeInstance> <SMTPServerInstance> <IP> <Port> "
         "[<smarthost>]\n"},
        // The Exchange settings live in the directory, here on no server.
        {{"-EXCHANGESMTPSETTINGSX", "u", "p", "1", "1", "127.0.0.1", "2525"}, 1,
         "Failed to open RootDSE (Server not operational/unreachable 0x8007203a)"},
        {{"-exchangeintegrate", "-m", "127.0.0.1:1", "-a", "admin", "-p", "pw"}, 1,
         "Failed to open RootDSE (Server not operational/unreachable 0x8007203a)"},
        {{"-exchangeunintegrate", "-m", "host"}, 1, "Backup of Exchange settings ./exchangesettings.cfg not found"},
        {{"-exchangepresent"}, 1, "Exchange registry entries not present:\n"},
        {{"-smtpsenddirs", "-port", "25"}, 1, "Usage: -smtpsenddirs -server <host>"},
        {{"-exportusers"}, 1, "Usage: -exportusers <csvfile>"},
        {{"-usersexport"}, 1, "Usage: -exportusers <csvfile>"},
        {{"-importusers", "-clear"}, 1, "Usage: -importusers <csvfile>"},
        {{"-exportusers", "-dir"}, 1, "Usage: -exportusers <csvfile>"},
        {{"-usersimport"}, 1, "Usage: -importusers <csvfile>"},
        {{"-exportuserwhitelists"}, 1, "Usage: -exportuserwhitelists <csvfile>"},
        {{"-userwhitelistsimport", "-clear"}, 1, "Usage: -importuserwhitelists <csvfile>"},
        {{"-adsi"}, 1, "-adsi listusers -d <domain> -m <machine> -a <admin> -p <password> -f <filter> \n"},
        {{"-adsi", "listusers", "-m", "127.0.0.1:1"}, 1, nullptr},
        {{"-avscan"}, 1, "Usage: -avscan <file>"},
        {{"-outbound"}, 1, "Outbound processing error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        TempFolder folder;
        ToolResult run = RunQuarnIn(folder, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.output) {
            EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
        }
    }
}

// The tools of the spam blocker are called through slots its library
// fills; without it an option says it is not in this build and fails, and
// a tool that is built but lacks what it works on says what is missing.
TEST(ProductOptions, SpamToolsSayWhatTheyLack)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* output;
    };
    const std::vector<Case> cases = {
        {{"-dnsblupdate", "one", "two", "three", "four"}, "-dnsblupdate: no sample server is configured (SampleHost)"},
        {{"-testspamshapetext"}, "spamshapetext.dat: cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        TempFolder folder;
        ToolResult run = RunQuarnIn(folder, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
}

// The page downloader's self-test fetches its sample links from their
// sites: here one nginx on a public address, in a network of the test's
// own whose DNS server gives that address to every host under "org". While
// nothing listens there no page comes (exit 1, saying so); then each http
// link's page comes, while the https link, the empty path and the fragment
// give their failures.
TEST(ProductOptions, TheURLDownloadToolFetchesItsSampleLinks)
{
    TempFolder folder;
    std::filesystem::create_directories(folder.Path("first"));
    std::filesystem::create_directories(folder.Path("second"));
    std::filesystem::create_directories(folder.Path("nginx"));
    folder.Write("www/index.html", "<html>sample site</html>\r\n");
    folder.Write("nginx.conf", "daemon off;\nmaster_process off;\npid " + folder.Path("nginx/pid") + ";\nerror_log " +
                                   folder.Path("nginx/error.log") + " warn;\nevents { worker_connections 16; }\n" +
                                   "http {\n access_log off;\n client_body_temp_path " + folder.Path("nginx") +
                                   ";\n server {\n  listen 80;\n  root " + folder.Path("www") + ";\n }\n}\n");
    const auto dnsmasq = [](const std::string& pidFile) {
        return std::vector<std::string>{kDnsmasqPath, "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
                                        "--pid-file=" + pidFile, "--user=root", "--listen-address=127.0.0.1",
                                        "--bind-interfaces", "--port=53", "--address=/org/93.184.216.34"};
    };
    ProgramRun run;
    const std::string skip = RunInDnsNamespace(folder, dnsmasq, R"SH(
peers 93.184.216.34
(cd first && "$quarn" -testspamurldownload > ../first.txt 2>&1) || echo "exit $?" >> first.txt
inpeers_bg /usr/sbin/nginx -c "$PWD/nginx.conf"
nginxpid=$!
trap 'kill $nginxpid; kill "$(cat "$pidfile")"; kill $peerpid' EXIT
for i in $(seq 1 400); do curl -s -o /dev/null http://93.184.216.34/ && break; sleep 0.05; done
(cd second && "$quarn" -testspamurldownload > ../second.txt 2>&1) || echo "exit $?" >> second.txt
)SH", run);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.error;
    // Of the four fetched together only the last is waited for: the others
    // may still be pending.
    const std::string first = folder.Read("first.txt");
    EXPECT_TRUE(first.starts_with("/: -8\n#test: -8\nwww.debian.org/: -3\nhttp://www.gnu.org/: -3\n"
                                  "https://www.kernel.org/: -3\nwww.debian.org/?q=spam: -3\n"))
        << first;
    EXPECT_TRUE(first.ends_with("\nwww.kernel.org/?x=1: -3\n-testspamurldownload: no sample page could be downloaded\n"
                                "exit 1\n"))
        << first;
    const std::string page = ": 1 (24 bytes)\n";
    const std::string second = folder.Read("second.txt");
    EXPECT_TRUE(second.starts_with("/: -8\n#test: -8\nwww.debian.org/" + page + "http://www.gnu.org/" + page +
                                   "https://www.kernel.org/: -3\nwww.debian.org/?q=spam" + page))
        << second;
    EXPECT_TRUE(second.ends_with("\nwww.kernel.org/?x=1" + page)) << second << "the last of those fetched together";
    EXPECT_EQ(second.find("exit"), std::string::npos) << second;
}

// The honeypot tools list a hive's bees as text beside their files, and
// thin the global hive to the bees seen in spam more than four times.
TEST(ProductOptions, HoneypotToolsListAndThinTheBees)
{
    TempFolder folder;
    // 192.0.2.7 seen 3 times in spam and 198.51.100.9 5 times, in 2027.
    const std::string bees = std::string("\xC0\x00\x02\x07\x03\x00\xC0\x6B", 8) +
                             std::string("\xC6\x33\x64\x09\x05\x00\xC0\x6B", 8);
    folder.Write("data/hive/beesip.dat", bees);
    folder.Write("data/hive/global/beesip.dat", bees);
    ToolResult run = RunQuarnIn(folder, {"-honeypotlistbees"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string listing = folder.Read("data/hive/beesip.dat.txt");
    // Most seen first, each with its date (local time, in April 2027).
    EXPECT_TRUE(listing.starts_with("198.51.100.9 5 0 ")) << listing;
    EXPECT_NE(listing.find(" Apr 2027\r\n192.0.2.7 3 0 "), std::string::npos) << listing;
    EXPECT_TRUE(listing.ends_with(" Apr 2027\r\n")) << listing;

    run = RunQuarnIn(folder, {"-HoneypotThreshGlobalBees"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string thinned = folder.Read("data/hive/global/beesip.dat");
    ASSERT_EQ(thinned.size(), 8u);
    EXPECT_EQ(thinned.substr(0, 6), bees.substr(8, 6));
    EXPECT_TRUE(folder.Read("data/hive/global/beesip.dat.txt").starts_with("198.51.100.9 5 0 ")) << thinned;
}

TEST(ProductOptions, TestZipWritesOneEntry)
{
    TempFolder folder;
    ASSERT_EQ(RunQuarnIn(folder, {"-testzip"}).exitCode, 0);
    ToolResult listing = RunTool({"/usr/bin/python3", "-c",
                                  "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                  "print(z.namelist(), z.read('Test.txt').decode())",
                                  folder.Path("export/test.zip")});
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_EQ(listing.output, "['Test.txt'] This is a test\n");
}

// The user database is opened (made when missing), compacted and closed.
TEST(ProductOptions, UsersVacuumCompactsTheUserDatabase)
{
    TempFolder folder;
    ToolResult run = RunQuarnIn(folder, {"-usersvacuum"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(std::filesystem::exists(folder.Path("data/users/email.db")));
}

// The inspection tool writes its command line (password masked) and its
// usage text to its own log.
TEST(ProductOptions, AdsiLogsItsCommandLineWithoutThePassword)
{
    TempFolder folder;
    ToolResult run = RunQuarnIn(folder, {"-adsi", "bogus", "-a", "admin", "-p", "s3cret"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    std::string log = folder.Read("logs/adsi.log");
    EXPECT_NE(log.find("Command Line: -adsi bogus -a admin -p ****"), std::string::npos) << log;
    EXPECT_NE(log.find("Usage: \n-adsi <command>\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-adsi pickobject\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

// Without "-p" the inspection tool takes the user import's administrator
// and password from the configuration: both without "-a", the password for
// an "-a" that names the same account (slashes read as backslashes), none
// for another account. The password never reaches the log.
TEST(ProductOptions, AdsiTakesTheImportAdministratorFromTheConfiguration)
{
    const char* const kLines[] = {"Using admin and password from config file", "Using password from config file",
                                  "Admin differs from config file, and no password provided"};
    struct Case {
        std::vector<std::string> arguments;
        const char* line;  // null: none of the three
        const char* account;
    };
    const std::vector<Case> cases = {
        {{"-adsi", "listusers"}, kLines[0], "listusers as 'corp\\admin':"},
        {{"-adsi", "exchangeinfo", "-a", "corp/admin"}, kLines[1], "exchangeinfo as 'corp\\admin':"},
        {{"-adsi", "listusers", "-a", "other"}, kLines[2], "listusers as 'other' without a password:"},
        {{"-adsi", "listusers", "-a", "other", "-p", "given"}, nullptr, "listusers as 'other':"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        TempFolder folder;
        std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
        folder.Write("quarn.cfg", "[Users]\nUserImportAdmin=corp\\admin\nUserImportAdminPass=s3cret\n");
        ToolResult run = RunQuarnIn(folder, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        const std::string log = folder.Read("logs/adsi.log");
        for (const char* line : kLines)
            EXPECT_EQ(log.find(line) != std::string::npos, c.line == line) << line << "\n" << log;
        EXPECT_NE(log.find(c.account), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    }
}

class OutboundFile : public ::testing::Test {
protected:
    void WriteOutbound(const std::string& text)
    {
        std::filesystem::create_directories(folder.Path("data"));
        CEncryptedFile file(folder.Path("data/XXR.dat").c_str(), new CXorCipher);
        CStr content;
        content.AppendSz(text.c_str());
        ASSERT_GT(file.Write(&content, "wb"), 0);
    }
    std::string ReadOutbound(const char* name = "data/XXR.dat")
    {
        CEncryptedFile file(folder.Path(name).c_str(), new CXorCipher);
        std::unique_ptr<CStr> text(file.Read());
        return text && text->data ? std::string(text->data, text->length) : std::string("<unreadable>");
    }
    TempFolder folder;
};

// A domain pattern drops that domain's entries (any case) and the items
// without an address; the others keep their data and order.
TEST_F(OutboundFile, CleanDropsMatchedAddressesAndKeepsTheRest)
{
    const std::string before = "a@drop.test:1;b@keep.test:2;C@DROP.TEST:3;:4;d@other.test:5:x;e@keep.test";
    WriteOutbound(before);
    ToolResult run = RunQuarnIn(folder, {"-outbound", "clean", "*@drop.test,d@*"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(ReadOutbound(), "b@keep.test:2;e@keep.test");
    EXPECT_EQ(ReadOutbound("data/XXR.dat.bak"), before);
}

// The file is rewritten only once its copy is made.
TEST_F(OutboundFile, CleanWithoutABackupLeavesTheFile)
{
    WriteOutbound("a@drop.test:1;b@keep.test:2");
    folder.Write("data/XXR.dat.bak/in the way", "");
    ToolResult run = RunQuarnIn(folder, {"-outbound", "clean", "*@drop.test"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("Outbound processing error"), std::string::npos) << run.output;
    EXPECT_EQ(ReadOutbound(), "a@drop.test:1;b@keep.test:2");
}

TEST_F(OutboundFile, WithoutCleanPatternsNothingChanges)
{
    WriteOutbound("a@drop.test:1");
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"-outbound"}, {"-outbound", "clean"}, {"-outbound", "purge", "*"}}) {
        ToolResult run = RunQuarnIn(folder, arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(ReadOutbound(), "a@drop.test:1");
    }
}

}  // namespace
