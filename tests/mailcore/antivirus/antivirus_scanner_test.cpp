/*
 * Exercises the command-line virus scanner classes against real programs: ordinary system tools
 * stand in for an external scanner, and a private clamd daemon supplies real verdicts. A scanner
 * is first configured through Detect, which takes a folder or a command line, and then run through
 * RunScan, which gathers the return code, infected flag and virus name of one Scan call. Scan is
 * also called after a failed Detect, where it has to answer kAvNotAvailable. The list tests at the
 * end go through DetectCmdLineScanners instead, which builds the scanners from a set of choices
 * and logs those it drops.
 */
#include "mailcore/antivirus/antivirus_result.h"
#include "mailcore/antivirus/clamd_scanner.h"
#include "mailcore/antivirus/cmd_line_scanner.h"
#include "mailcore/antivirus/cmd_line_scanner_list.h"
#include "mailcore/antivirus/other_scanner.h"
#include "platform/spawn.h"
#include "tests/support/core/lines_log.h"
#include "tests/support/mailcore/antivirus_signatures.h"
#include "tests/support/mailcore/clamd_daemon.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// The tests expect an infected value of 0 or 1, so a Scan that returns without setting it shows up
// as -1 instead of passing for a clean file.
struct ScanAnswer {
    int result = 99;
    int infected = -1;
    std::string virus;
};

ScanAnswer RunScan(CCmdLineScanner& scanner, const std::string& file)
{
    ScanAnswer answer;
    CStr virus;
    answer.result = scanner.Scan(file.c_str(), &answer.infected, virus);
    // The data pointer can be null when no virus was named, and a std::string must not be built
    // from a null pointer.
    answer.virus = virus.data ? virus.data : "";
    return answer;
}

TEST(AntivirusScannerTest, DesktopScannersAreNotAvailableHere)
{
    for (const char* name : {"AVG", "Avast", "Kaspersky", "BitDefender"}) {
        CCmdLineScanner scanner(name);
        EXPECT_EQ(name, scanner.Name());
        EXPECT_EQ(kAvNotAvailable, scanner.Detect("C:\\Program Files\\scanner"));
        EXPECT_EQ(kAvNotAvailable, RunScan(scanner, "/tmp/x").result);
    }
}

TEST(AntivirusScannerTest, OtherCommandLineIsCutIntoProgramAndArguments)
{
    TempFolder folder;
    const std::string spaced = folder.Write("my scanner/scan", "");
    // The case built on this path has no quotes around it, yet expects the whole path up to "my
    // scanner/scan" as the program. The file therefore exists and is executable before Detect sees
    // the line, so the cut need not fall at the first space.
    std::filesystem::permissions(spaced, std::filesystem::perms::owner_all);
    struct Case {
        std::string line;
        std::string program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"/usr/bin/scan -q <filename>", "/usr/bin/scan", {"-q", "<filename>"}},
        {"/usr/bin/scan", "/usr/bin/scan", {}},
        {"  scan --report=\"a b\"  /x/<filename>.log", "scan", {"--report=a b", "/x/<filename>.log"}},
        {"\"/opt/my av/scan\" -q <filename>", "/opt/my av/scan", {"-q", "<filename>"}},
        {spaced + " -q <filename>", spaced, {"-q", "<filename>"}},
        {"C:\\av\\scan.exe /S <filename>", "C:/av/scan.exe", {"/S", "<filename>"}},
    };
    // In the third case the leading and doubled spaces produce no empty arguments, and the quotes
    // inside --report="a b" are dropped while the space they enclose is kept, giving --report=a b.
    // In the last case backslashes become slashes in the program path. The <filename> marker stays
    // in the arguments here, because the file name is not known until Scan.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        COtherScanner scanner;
        ASSERT_EQ(kAvOk, scanner.Detect(c.line.c_str()));
        EXPECT_EQ(c.program, scanner.Program());
        EXPECT_EQ(c.arguments, scanner.Arguments());
    }
    // A blank line and a null pointer both leave the scanner without a program, and a later Scan
    // has to report that instead of trying to start something.
    COtherScanner empty;
    EXPECT_EQ(kAvNotAvailable, empty.Detect("   "));
    EXPECT_EQ(kAvNotAvailable, empty.Detect(nullptr));
    EXPECT_EQ(kAvNotAvailable, RunScan(empty, "/tmp/x").result);
}

TEST(AntivirusScannerTest, OtherScannerRunsTheProgramWithTheFileAsOneArgument)
{
    TempFolder folder;
    // A name that a shell would cut into two commands.
    const std::string file = folder.Write("sample; touch injected", "data");
    struct Case {
        std::string line;
        int infected;
    } cases[] = {
        {"/bin/rm -f <filename>", 1},        // the scanner removed it: infected
        {"/bin/rm", 1},                     // the file is added as the last argument
        {"/bin/true --check <filename>", 0},  // left in place: clean
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The rm cases delete the sample, so it is written afresh each time; otherwise /bin/true
        // would be judged on a file that was already gone.
        folder.Write("sample; touch injected", "data");
        COtherScanner scanner;
        ASSERT_EQ(kAvOk, scanner.Detect(c.line.c_str()));
        ScanAnswer answer = RunScan(scanner, file);
        EXPECT_EQ(kAvOk, answer.result);
        EXPECT_EQ(c.infected, answer.infected);
    }
    // The touch command uses a relative name, so a shell would create the file in whatever
    // directory the child runs in. Both the sample's folder and the current directory are checked.
    EXPECT_FALSE(folder.Exists("injected"));
    EXPECT_FALSE(std::filesystem::exists("injected"));

    COtherScanner missing;
    // Detect accepts a command line whose program does not exist; the failure appears when Scan
    // tries to run it.
    ASSERT_EQ(kAvOk, missing.Detect((folder.Path("no-such-scanner") + " <filename>").c_str()));
    EXPECT_EQ(kAvNotAvailable, RunScan(missing, file).result);
}

TEST(AntivirusScannerTest, HangingScannerIsStoppedAtTheTimeLimit)
{
    TempFolder folder;
    const std::string file = folder.Write("sample", "data");
    COtherScanner scanner;
    // With -f, tail keeps following the file and does not exit by itself, so the scan depends on
    // the time limit to end.
    ASSERT_EQ(kAvOk, scanner.Detect("/usr/bin/tail -f <filename>"));
    scanner.SetTimeLimit(300);
    const auto start = std::chrono::steady_clock::now();
    ScanAnswer answer = RunScan(scanner, file);
    EXPECT_EQ(kAvScanFailed, answer.result);
    EXPECT_EQ(0, answer.infected);
    // The bound is far above the 300 ms limit, so a slow machine does not fail the test while a
    // scan that really hangs does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A clamd of its own, on a local socket in a temporary folder, with a
// database holding only the test signature.
class ClamdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ClamdDaemon::Available())
            GTEST_SKIP() << "clamd or sigtool (clamav-daemon) is not installed";
        // The signature database has to be in place before the daemon starts, since Start is given
        // its folder. A failed assertion or a skip here keeps the test body from running.
        ASSERT_FALSE(AddHashSignature(folder, "db", "Quarn-Test-Eicar", EicarText()).empty());
        ASSERT_TRUE(daemon.Start(folder, folder.Path("db")));
        socketPath = daemon.socketPath;
    }

    // Members are destroyed in reverse order, so the daemon goes before the folder that holds its
    // socket and database. The clamd reference is declared after daemon because it is bound to one
    // of its members.
    TempFolder folder;
    ClamdDaemon daemon;
    std::string socketPath;
    CChildProcess& clamd = daemon.process;
};

TEST_F(ClamdTest, VerdictComesFromTheDaemonsAnswer)
{
    CClamDScanner scanner;
    EXPECT_EQ("ClamD", scanner.Name());
    ASSERT_EQ(kAvOk, scanner.Detect(folder.Path("conf").c_str()));
    EXPECT_EQ(socketPath, scanner.SocketPath());

    const std::string eicar = folder.Write("mail/virus.com", EicarText());
    ScanAnswer found = RunScan(scanner, eicar);
    EXPECT_EQ(kAvOk, found.result);
    EXPECT_EQ(1, found.infected);
    // The name is searched for, not compared whole, because clamd may add a suffix such as
    // .UNOFFICIAL to signatures from a local database.
    EXPECT_NE(std::string::npos, found.virus.find("Quarn-Test-Eicar")) << found.virus;
    EXPECT_TRUE(std::filesystem::exists(eicar)) << "the verdict does not depend on the file vanishing";

    // Larger than one stream chunk, clean.
    ScanAnswer clean = RunScan(scanner, folder.Write("mail/big.txt", std::string(200000, 'a')));
    EXPECT_EQ(kAvOk, clean.result);
    EXPECT_EQ(0, clean.infected);
    EXPECT_EQ("", clean.virus);

    // With the daemon running, an absent file counts as a failed scan, not as an unavailable
    // scanner.
    EXPECT_EQ(kAvScanFailed, RunScan(scanner, folder.Path("mail/absent")).result);
}

TEST_F(ClamdTest, DetectNeedsTheConfigurationAndScanNeedsTheDaemon)
{
    CClamDScanner scanner;
    // Detection fails for a folder that does not exist, for an empty path, and for a clamd.conf
    // that names no socket.
    EXPECT_EQ(kAvNotAvailable, scanner.Detect(folder.Path("nowhere").c_str()));
    EXPECT_EQ(kAvNotAvailable, scanner.Detect(""));
    folder.Write("bare/clamd.conf", "# no socket\nForeground yes\n");
    EXPECT_EQ(kAvNotAvailable, scanner.Detect(folder.Path("bare").c_str()));

    // The same object can be detected again after failures, and a trailing slash on the folder is
    // accepted.
    ASSERT_EQ(kAvOk, scanner.Detect((folder.Path("conf") + "/").c_str()));
    const std::string file = folder.Write("mail/a.txt", "text");
    // Waiting for the process to exit before removing the socket ensures that the scan below
    // cannot reach a daemon that is still shutting down.
    clamd.Signal(SIGTERM);
    clamd.Wait(20000, nullptr);
    std::filesystem::remove(socketPath);
    EXPECT_EQ(kAvNotAvailable, RunScan(scanner, file).result);
}

}  // namespace

namespace {

TEST(AntivirusScannerListTest, KeepsTheDetectedScannersInOrderAndLogsTheOthers)
{
    TempFolder folder;
    folder.Write("clamd/clamd.conf", "LocalSocket " + folder.Path("clamd.sock") + "\n");
    struct Case {
        CmdLineScannerChoice choice;
        std::vector<std::string> kept;
        std::vector<std::string> logged;
    };
    // The four desktop scanners fail detection and are logged, while ClamD is kept on the strength
    // of its configuration file alone: no daemon listens on that socket. In the broken choice,
    // ClamD points to a folder that does not exist and Other is given no command line, so both are
    // logged and none is kept.
    CmdLineScannerChoice everything;
    everything.avg = everything.avast = everything.kaspersky = everything.bitDefender = true;
    everything.clamd = true;
    everything.clamdFolder = folder.Path("clamd");
    everything.other = true;
    everything.commandLine = "/bin/true <filename>";
    CmdLineScannerChoice broken;
    broken.clamd = true;
    broken.clamdFolder = folder.Path("nowhere");
    broken.other = true;
    const Case cases[] = {
        {CmdLineScannerChoice{}, {}, {}},
        {everything,
         {"ClamD", "Other"},
         {"AVG command line scanner selected but not detected",
          "Avast command line scanner selected but not detected",
          "Kaspersky command line scanner selected but not detected",
          "BitDefender command line scanner selected but not detected"}},
        {broken,
         {},
         {"ClamD command line scanner selected but not detected",
          "Other command line scanner selected but not detected"}},
    };
    for (const Case& c : cases) {
        LinesLog log{"antivirus", kLogVerbose};
        std::vector<std::string> kept;
        for (const auto& scanner : DetectCmdLineScanners(c.choice, &log))
            kept.push_back(scanner->Name());
        EXPECT_EQ(c.kept, kept);
        EXPECT_EQ(c.logged, log.lines);
    }
}

TEST(AntivirusScannerListTest, ScannersTakeTheConfiguredTimeLimit)
{
    TempFolder folder;
    const std::string file = folder.Write("sample", "data");
    CmdLineScannerChoice choice;
    choice.other = true;
    choice.commandLine = "/usr/bin/tail -f <filename>";
    choice.timeLimitMs = 200;
    // A null log is accepted. The 200 ms limit reaches the scanner through the choice, as
    // SetTimeLimit is not called here, and tail -f would otherwise keep the scan waiting.
    auto scanners = DetectCmdLineScanners(choice, nullptr);
    ASSERT_EQ(1u, scanners.size());
    EXPECT_EQ(kAvScanFailed, RunScan(*scanners[0], file).result);
}

}  // namespace
