/*
 * Starts real programs through the process functions and judges each call by its return value, the
 * exit code it stores and what the child printed or wrote to a file. The children are a POSIX
 * shell and small tools such as printf, sleep and false, so these must be on the machine. Results
 * of calls that wait are read as soon as the call returns. Calls that only start a program are
 * followed by polling for a file that ends in a newline. The fixture makes a scratch folder before
 * each test and removes it with its contents afterwards.
 */
#include "foundation/system/process.h"

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "foundation/containers/xsz_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path)
{
    // A file that can't be opened gives an empty string and no failure, which lets AwaitFile poll
    // for a file that doesn't exist yet.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode)
{
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode changes and before a test runs the file.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Waits up to five seconds for a file that a program started without
// waiting writes, then reads it.
std::string AwaitFile(const std::string& path)
{
    auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string text;
    while (Clock::now() < deadline) {
        text = ReadFile(path);
        // The newline marks the end of the writing. A shell creates the target of a redirection
        // before the command fills it, so a file that merely exists may still be empty.
        if (!text.empty() && text.back() == '\n')
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

// Every NUL closes a piece and empty pieces are kept, but bytes after the last NUL are dropped:
// "a\0\0b" gives "a" and "".
std::vector<std::string> SplitAtNul(const CStr& text)
{
    std::vector<std::string> pieces;
    std::string all(text.data ? text.data : "", text.length);
    size_t start = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i] == 0) {
            pieces.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// A scratch folder whose path holds a blank.
class Process : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and is copied to folder only after the call.
        char pattern[] = "/tmp/quarn process XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string folder;
};

TEST_F(Process, RunProcessPassesEveryArgumentVerbatim)
{
    // A shell would split, expand or unquote nearly all of these. The empty one must also survive
    // as an argument of its own.
    const std::vector<std::string> arguments = {
        "two words", "\"quoted\"", "it's", "$PATH", "; touch pwned", "`id`", "$(id)", "a|b&&c>d", "",
        "back\\slash\\", "*",
    };
    CSZList list(4);
    // The child gets the four characters %s\0, in which printf itself turns the escape into a NUL.
    // It repeats the format until the arguments run out, so eleven arguments give eleven pieces,
    // and no argument can contain the separator.
    list.AddCopy("%s\\0");
    for (const std::string& argument : arguments)
        list.AddCopy(argument.c_str());
    CStr output;
    int32_t exitCode = -1;
    EXPECT_EQ(RunProcess("printf", &list, &exitCode, 0, &output), kRunOk);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(SplitAtNul(output), arguments);
}

TEST_F(Process, RunProcessCapturesLargeOutputOfBothStreams)
{
    CSZList list(2);
    list.AddCopy("-c");
    // Both amounts are far above the usual 64 KiB of a Linux pipe, and the error stream is filled
    // first. A parent that read the output to its end before touching the errors would block
    // forever, with the child stuck in its first command.
    list.AddCopy("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 500000 /dev/zero | tr '\\0' o; exit 5");
    CStr output;
    CStr errors;
    int32_t exitCode = -1;
    EXPECT_EQ(RunProcess("/bin/sh", &list, &exitCode, 0, &output, &errors), kRunOk);
    EXPECT_EQ(exitCode, 5);
    EXPECT_EQ(std::string(output.data, output.length), std::string(500000, 'o'));
    EXPECT_EQ(std::string(errors.data, errors.length), std::string(300000, 'e'));

    // Without a place for the errors they are read and dropped, never left
    // to fill the pipe.
    CStr only;
    EXPECT_EQ(RunProcess("/bin/sh", &list, &exitCode, 0, &only), kRunOk);
    EXPECT_EQ(only.length, 500000);
}

TEST_F(Process, RunProcessResultCodes)
{
    CStr output;
    // The value 99 is checked after all the failing calls, which shows that none of them stores an
    // exit code.
    int32_t exitCode = 99;
    EXPECT_EQ(RunProcess(nullptr, nullptr, &exitCode, 0, &output), kRunNoCommand);
    EXPECT_EQ(RunProcess("", nullptr, &exitCode, 0, &output), kRunNoCommand);
    EXPECT_EQ(RunProcess("/nonexistent/quarn-tool", nullptr, &exitCode, 0, &output), kRunNotFound);
    EXPECT_EQ(RunProcess("quarn-no-such-tool", nullptr, &exitCode, 0, &output), kRunNotFound);
    // The same missing name gives a different code when no output is asked for.
    EXPECT_EQ(RunProcess("quarn-no-such-tool", nullptr, &exitCode, 0, nullptr), kRunNotStarted);
    std::string plain = folder + "/not-a-program";
    // Without execute permission the file is found but can't be started, which sets this code
    // apart from kRunNotFound.
    WriteFile(plain, "data\n", 0644);
    EXPECT_EQ(RunProcess(plain.c_str(), nullptr, &exitCode, 0, &output), kRunStartFailed);
    EXPECT_EQ(exitCode, 99);

    EXPECT_EQ(RunProcess("false", nullptr, &exitCode, 0, nullptr), kRunOk);
    EXPECT_EQ(exitCode, 1);
}

TEST_F(Process, WaitsEndAtTheTimeLimit)
{
    CSZList list(1);
    list.AddCopy("30");
    CStr output;
    int32_t exitCode = 0;
    auto start = Clock::now();
    EXPECT_EQ(RunProcess("sleep", &list, &exitCode, 0, &output, nullptr, 200), kRunTimedOut);
    // RunProcess reports the time-out in both places. RunProgramAndWait, below, still returns a
    // positive value, so its caller has to look at the exit code.
    EXPECT_EQ(exitCode, kRunTimedOut);

    CXSZList batchList(1);
    batchList.AddCopy("30");
    exitCode = 0;
    EXPECT_GT(RunProgramAndWait("sleep", &batchList, &exitCode, 200), 0);
    EXPECT_EQ(exitCode, kRunTimedOut);
    // The start was taken before both runs, so letting even one child sleep its 30 seconds would
    // break this bound.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Process, RunBatchFileRunsAScriptWithItsArgumentsSplitAsACommandLine)
{
    std::string script = folder + "/make list.bat";
    // The script has neither execute permission nor an interpreter line, so it can't be started
    // directly. It finds its output folder from $0, which must therefore carry the full path,
    // blank included.
    WriteFile(script, "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/out.txt\"\nexit 4\n", 0644);
    CXSZList arguments(2);
    // List entries are split like command line text here: this one becomes "one" and "two three".
    // The next has no blank and keeps its dollar sign and semicolon, so two entries give three
    // lines.
    arguments.AddCopy("one \"two three\"");
    arguments.AddCopy("$HOME;x");
    int32_t exitCode = -1;
    EXPECT_GT(RunBatchFile(script.c_str(), &arguments, &exitCode, 0), 0);
    EXPECT_EQ(exitCode, 4);
    EXPECT_EQ(ReadFile(folder + "/out.txt"), "one\ntwo three\n$HOME;x\n");
}

TEST_F(Process, RunBatchFileRunsAProgramAndReportsItsExit)
{
    CXSZList arguments(1);
    arguments.AddCopy("-c \"exit 9\"");
    int32_t exitCode = -1;
    EXPECT_GT(RunBatchFile("/bin/sh", &arguments, &exitCode, 0), 0);
    EXPECT_EQ(exitCode, 9);

    exitCode = -1;
    EXPECT_EQ(RunBatchFile("/nonexistent/quarn-tool", nullptr, &exitCode, 0), 0);
    EXPECT_EQ(RunBatchFile(nullptr, nullptr, &exitCode, 0), 0);
    EXPECT_EQ(exitCode, -1);

    // A program path written with backslashes.
    EXPECT_GT(RunProgramAndWait("\\bin\\true", nullptr, &exitCode), 0);
    EXPECT_EQ(exitCode, 0);
}

TEST_F(Process, StartProgramDoesNotWaitAndPassesArgumentsAndEnvironment)
{
    std::string out = folder + "/started.txt";
    CXSZList arguments(4);
    arguments.AddCopy("-c");
    // The last field prints "none" only when HOME is missing or empty in the child, so the given
    // environment replaces the parent's and isn't added to it.
    arguments.AddCopy("printf '%s|%s|%s\\n' \"$1\" \"$QUARN_START\" \"${HOME:-none}\" > \"$2\"");
    // With -c, the shell takes the first argument after the command text as $0, so this entry
    // makes the next two $1 and $2.
    arguments.AddCopy("sh");
    arguments.AddCopy("a \"b\" c");
    arguments.AddCopy(out.c_str());
    const char* environment[] = {"QUARN_START=set", nullptr};
    // Starts at 7 so that the 0 expected afterwards must have been stored by the call.
    intptr_t handle = 7;
    intptr_t pid = StartProgram("/bin/sh", &arguments, &handle, environment);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(AwaitFile(out), "a \"b\" c|set|none\n");

    EXPECT_EQ(StartProgram(nullptr, nullptr, &handle, nullptr), -1);
    EXPECT_EQ(StartProgram("", nullptr, &handle, nullptr), -1);
    EXPECT_EQ(StartProgram("/nonexistent/quarn-tool", nullptr, &handle, nullptr), -1);
}

TEST_F(Process, ShellOpenStartsAProgramWithItsArgumentsAsOne)
{
    // The script writes to a relative path, so the file turns up in the scratch folder only if the
    // child was started there. The printed argument count of 1 shows that "a b; c" was not split.
    WriteFile(folder + "/open.sh", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > opened.txt\n", 0755);
    EXPECT_EQ(ShellOpen(".\\open.sh", "a b; c", folder.c_str(), 0), 1);
    EXPECT_EQ(AwaitFile(folder + "/opened.txt"), "1|a b; c\n");
    EXPECT_EQ(ShellOpen(nullptr, "x", nullptr, 1), 1);
}

TEST(RegisterDll, IsNotAvailable)
{
    char* errorText = nullptr;
    int32_t result = RegisterDll("plugin.dll", 1, &errorText);
    EXPECT_LT(result, 0);
    ASSERT_NE(errorText, nullptr);
    EXPECT_STREQ(errorText, "not available on this platform");
    // The text is allocated for the caller, who releases it with free.
    std::free(errorText);
    EXPECT_LT(RegisterDll("plugin.dll", 0, nullptr), 0);
}

}  // namespace
