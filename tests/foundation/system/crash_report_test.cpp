/*
 * Crashes a child process on purpose and reads the report it leaves behind. The child moves to a
 * temporary folder, installs the handler and writes through a null pointer; the parent waits for
 * its death and then checks the name and content of the single file in logs. A second test starts
 * a worker thread and asks whether it has an alternate signal stack, which a handler needs to run
 * after a stack overflow.
 */
#include "foundation/system/crash_report.h"

#include "platform/thread.h"
#include "platform/crash_handler.h"
#include "platform/sleep_ms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void WriteReport(const CrashInfo& crash)
{
    WriteMiniDump("quarn", "1.2", "345", &crash);
    WriteCrashReport(&crash, "quarn", "1.2", "345");
}

// Without the sanitizers' checks the store reaches the processor and raises a real SIGSEGV.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull()
{
    volatile int* volatile nowhere = nullptr;  // both volatile: the store must happen
    *nowhere = 1;
}

// Runs in the forked child of the death test.
void CrashIn(const char* folder)
{
    // The crash is intended, so no core file should be left behind.
    rlimit none{};
    setrlimit(RLIMIT_CORE, &none);
    // The logs folder is found relative to the working directory. Exit code 2 is no SIGSEGV, so a
    // failed chdir fails the test.
    if (chdir(folder) != 0)
        std::_Exit(2);
    InstallCrashHandler(WriteReport);
    WriteThroughNull();
}

class CrashReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quarn-crash-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string folder;
};

TEST_F(CrashReport, CrashingProcessLeavesAReportInItsLogsFolder)
{
    // The process must still die of the signal after the report is written; a handler that exited
    // normally would fail here.
    EXPECT_EXIT(CrashIn(folder.c_str()), ::testing::KilledBySignal(SIGSEGV), "");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/logs"))
        names.push_back(entry.path().filename().string());
    // A report and no dump: there is no dump format here.
    ASSERT_EQ(names.size(), 1u);
    // "quarn" + "1.2" + "." + "345" + "." + seconds since 1970 + ".dmz"
    const std::string prefix = "quarn1.2.345.";
    const std::string suffix = ".dmz";
    // Must hold before the substr calls below, whose unsigned subtractions would wrap around for a
    // shorter name.
    ASSERT_GT(names[0].size(), prefix.size() + suffix.size()) << names[0];
    EXPECT_EQ(names[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(names[0].substr(names[0].size() - suffix.size()), suffix);
    std::string seconds = names[0].substr(prefix.size(), names[0].size() - prefix.size() - suffix.size());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << names[0];
    EXPECT_NEAR(std::atoll(seconds.c_str()), static_cast<long long>(time(nullptr)), 60);

    std::ifstream in(folder + "/logs/" + names[0]);
    std::stringstream text;
    text << in.rdbuf();
    std::string report = text.str();
    EXPECT_NE(report.find("(SIGSEGV"), std::string::npos) << report;
    size_t stack = report.find("Call Stack:\n");
    ASSERT_NE(stack, std::string::npos) << report;
    // The newline of the heading is counted too, so 3 to 21 means two to twenty lines below it.
    int entries = 0;
    for (size_t i = stack; i < report.size(); i++)
        entries += report[i] == '\n';
    EXPECT_GE(entries, 3) << report;
    EXPECT_LE(entries, 21) << report;
    EXPECT_NE(report.find("test_foundation", stack), std::string::npos) << report;
}

class StackProbe : public CThread {
public:
    StackProbe() : CThread("StackProbe") {}
    // The thread has to end before the flags it writes are destroyed.
    ~StackProbe() override { Stop(); }
    int Init() override
    {
        stack_t current;
        // With a null first argument sigaltstack only reports the current setting. The result is
        // stored before done, so whoever sees done reads the final value.
        hadStack = sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
        done = true;
        return 0;
    }
    std::atomic<bool> hadStack{false};
    std::atomic<bool> done{false};
};

TEST(CrashStack, WorkerThreadsHaveOne)
{
    StackProbe probe;
    ASSERT_EQ(probe.Start(nullptr, 0), 1);
    // Waits five seconds at most.
    for (int i = 0; i < 500 && !probe.done; i++)
        SleepMs(10);
    EXPECT_TRUE(probe.hadStack);
}

}  // namespace
