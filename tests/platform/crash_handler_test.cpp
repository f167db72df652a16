/*
 * Crashes child processes on purpose and checks, from the parent, both how the child died and the
 * report it left. The fixture picks a file name before the child exists, so the child's crash
 * callback writes where the parent later reads. Null writes, abort and stack exhaustion go that
 * way; the remaining tests call the report writer without a crash and check the alternate signal
 * stack of a new thread.
 */
#include "platform/crash_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Global because the crash callback receives no path; the forked child inherits the name SetUp
// filled in.
char reportPath[256];

void WriteReport(const CrashInfo& crash)
{
    int fd = open(reportPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        WriteCrashReportText(fd, &crash, 20);
        close(fd);
    }
}

void NoCoreFile()
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The attributes keep the sanitizers from catching the store first; the kernel has to raise
// SIGSEGV for the handler to be exercised.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteThroughNull()
{
    volatile int* volatile nowhere = nullptr;  // both volatile: the store must happen
    *nowhere = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int Recurse(int depth)
{
    // About 4 KiB goes per call, so an 8 MiB stack is gone after roughly 2000 calls.
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)  // never: the stack runs out first
        return 0;
    // Reading frame after the call returns keeps this from becoming a tail call, which would loop
    // without using up the stack.
    return Recurse(depth + 1) + frame[0];
}

std::string ReadFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CallStackOf(const std::string& report)
{
    size_t at = report.find("Call Stack:\n");
    // The marker is 12 characters long counting the line break, so the result starts at the first
    // entry.
    return at == std::string::npos ? "" : report.substr(at + 12);
}

class CrashHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::snprintf(reportPath, sizeof reportPath, "/tmp/quarn-crash-%d-%s.txt", getpid(),
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        unlink(reportPath);
    }
    void TearDown() override { unlink(reportPath); }
};

TEST_F(CrashHandler, NullWriteLeavesAReportAndDiesOfTheSignal)
{
    EXPECT_EXIT(
        {
            NoCoreFile();
            InstallCrashHandler(WriteReport);
            WriteThroughNull();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string report = ReadFile(reportPath);
    EXPECT_NE(report.find("System:  Linux"), std::string::npos) << report;
    EXPECT_NE(report.find("Process:  /"), std::string::npos) << report;
    EXPECT_NE(report.find("Exception Code:  0000000B (SIGSEGV"), std::string::npos) << report;
#if defined(__x86_64__)
    EXPECT_NE(report.find("Write Address:  0000000000000000"), std::string::npos) << report;
    EXPECT_NE(report.find("RIP: "), std::string::npos) << report;
#endif
    EXPECT_NE(report.find("Instruction:  "), std::string::npos) << report;
    std::string stack = CallStackOf(report);
    // The faulting address heads the stack; every entry carries the module it lies in.
    ASSERT_FALSE(stack.empty()) << report;
    EXPECT_NE(stack.find("test_platform"), std::string::npos) << report;
    EXPECT_NE(stack.find("[0x"), std::string::npos) << report;
}

TEST_F(CrashHandler, AbortIsReportedToo)
{
    EXPECT_EXIT(
        {
            NoCoreFile();
            InstallCrashHandler(WriteReport);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    std::string report = ReadFile(reportPath);
    EXPECT_NE(report.find("(SIGABRT"), std::string::npos) << report;
    // abort raises its signal from inside the C library, so that module must be on the stack.
    EXPECT_NE(CallStackOf(report).find("libc.so"), std::string::npos) << report;
}

TEST_F(CrashHandler, StackOverflowIsCaughtOnTheAlternateStack)
{
    // The handler cannot run on the exhausted stack; without an alternate one the child would
    // still die of SIGSEGV but leave no report.
    EXPECT_EXIT(
        {
            NoCoreFile();
            InstallCrashHandler(WriteReport);
            Recurse(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string report = ReadFile(reportPath);
    EXPECT_NE(report.find("(SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("Call Stack:\n"), std::string::npos) << report;
}

TEST(CrashReportText, WithoutAFaultListsTheCallersStack)
{
    char path[] = "/tmp/quarn-stack-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    WriteCrashReportText(fd, nullptr, 5);
    close(fd);
    std::string report = ReadFile(path);
    unlink(path);
    EXPECT_EQ(report.find("Exception"), std::string::npos) << report;
    std::string stack = CallStackOf(report);
    int lines = 0;
    for (char c : stack)
        lines += c == '\n';
    EXPECT_EQ(lines, 5) << report;
}

TEST(CrashStack, ThreadGetsAnAlternateStack)
{
    bool had = false;
    // A thread of the system's own: CThread takes a stack for its threads.
    std::thread([&] {
        had = UseCrashStack() == 1;
        stack_t current;
        // A null first argument only queries; SS_DISABLE in the answer would mean that the thread
        // has no alternate stack.
        sigaltstack(nullptr, &current);
        had = had && !(current.ss_flags & SS_DISABLE);
    }).join();
    EXPECT_TRUE(had);
}

}  // namespace
