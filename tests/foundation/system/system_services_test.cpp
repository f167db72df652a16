/*
 * Checks small system helpers against fixed expectations: settings and error texts, memory, byte
 * and path comparison, library loading, command line splitting and processor affinity. Several
 * tests walk a table of inputs and results. Two kinds of state outlive a single test, the
 * TARNWICK_BASE variable and the processors that threads may run on, so the tests that change them
 * put them back. The set a process started with is remembered inside the process, so that check
 * runs in a fresh one and reports through its exit code and error stream.
 */
#include "foundation/system/system_services.h"

#include "foundation/text/binstr.h"
#include "foundation/text/byte_find.h"
#include "foundation/system/command_line.h"
#include "foundation/system/dyn_lib.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/sz_list.h"
#include "tests/support/processor_sets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <vector>

namespace {

TEST(BaseDir, ComesFromTheEnvironmentOrTheDefault)
{
    const char* saved = std::getenv("TARNWICK_BASE");
    // Copied at once, because the pointer from getenv may not survive setenv or unsetenv.
    // Afterwards the pointer only tells whether the variable was set.
    std::string old = saved ? saved : "";
    // A variable that is unset and one that is empty both lead to the default. Each answer is
    // allocated for the caller, who frees it.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            setenv("TARNWICK_BASE", value, 1);
        else
            unsetenv("TARNWICK_BASE");
        char* base = GetBaseDir();
        EXPECT_STREQ(base, "H:\\projects");
        EXPECT_EQ(std::strlen(base), 11u);
        std::free(base);
    }
    setenv("TARNWICK_BASE", "/srv/dev", 1);
    char* base = GetBaseDir();
    EXPECT_STREQ(base, "/srv/dev");
    std::free(base);
    if (saved)
        setenv("TARNWICK_BASE", old.c_str(), 1);
    else
        unsetenv("TARNWICK_BASE");
}

TEST(SystemServices, IsWow64AndLastErrorText)
{
    int flag = 5;
    EXPECT_EQ(IsWow64(&flag), 0);
    EXPECT_EQ(flag, 0);

    CSZBuf text("unchanged");
    // With no error pending the function returns 0 and leaves the caller's text alone.
    errno = 0;
    EXPECT_EQ(GetLastErrorText(&text), 0);
    EXPECT_STREQ(text.data, "unchanged");
    // Set directly before the call, since library calls in between could change errno.
    errno = ENOENT;
    EXPECT_EQ(GetLastErrorText(&text), ENOENT);
    EXPECT_STREQ(text.data, "No such file or directory");
    errno = EACCES;
    EXPECT_EQ(GetLastErrorText(nullptr), EACCES);
}

TEST(SystemServices, ZeroedAllocations)
{
    EXPECT_EQ(MallocZero(0), nullptr);
    EXPECT_EQ(CallocZero(0, 8), nullptr);
    EXPECT_EQ(CallocZero(8, 0), nullptr);
    // The product doesn't fit into size_t. The call must fail, because a wrapped size would give a
    // block smaller than was asked for.
    EXPECT_EQ(CallocZero(SIZE_MAX / 2, 3), nullptr);
    unsigned char* one = static_cast<unsigned char*>(MallocZero(100));
    unsigned char* many = static_cast<unsigned char*>(CallocZero(25, 4));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(many, nullptr);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(one[i], 0);
        EXPECT_EQ(many[i], 0);
    }
    std::free(one);
    std::free(many);
}

TEST(ByteFind, EdgeRulesOfTheCuttingSearches)
{
    const char* data = "abab";
    EXPECT_EQ(sys::MemFind(data, 4, "ab", 2), data);
    EXPECT_EQ(sys::MemFindLast(data, 4, "ab", 2), data + 2);
    EXPECT_EQ(sys::MemFind(data, 4, "ba", 2), data + 1);
    EXPECT_EQ(sys::MemFindLast(data, 4, "abab", 4), data);
    EXPECT_EQ(sys::MemFind(data, 4, "abab", 4), data);
    EXPECT_EQ(sys::MemFind(data, 4, "ababa", 5), nullptr);
    EXPECT_EQ(sys::MemFindLast(data, 4, "ababa", 5), nullptr);
    // An empty search text matches at the start in both directions, so even the search for the
    // last match returns the beginning and not the end.
    EXPECT_EQ(sys::MemFind(data, 4, "", 0), data);
    EXPECT_EQ(sys::MemFindLast(data, 4, "", 0), data);
    EXPECT_EQ(sys::MemFind(data, 4, "x", 1), nullptr);
    EXPECT_EQ(sys::MemFind(nullptr, 0, "x", 1), nullptr);
    // Bytes after a NUL are searched too.
    const char binary[] = {'a', 0, 'b', 0, 'b'};
    // The two bytes occur at offsets 1 and 3. The lengths are passed explicitly because string
    // functions would stop at the first NUL.
    EXPECT_EQ(sys::MemFindLast(binary, 5, "\0b", 2), binary + 3);
}

TEST(FolderPaths, CompareIgnoresCaseAndOneTrailingSeparator)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // One trailing slash or backslash is dropped before comparing, so "Inbox//" still has one left
    // and sorts after "Inbox". "Inbox/Sent" comes before "Inbox2" because the slash has a lower
    // character code than the digit.
    const Case cases[] = {
        {"Inbox", "inbox/", 0},   {"Inbox\\", "inbox", 0},   {"Inbox", "Inbox", 0},
        {"Inbox/Sent", "Inbox", 1}, {"Inbox", "Inbox/Sent", -1}, {"a", "B", -1},
        {"b", "A", 1},            {"Inbox//", "Inbox", 1},   {"", "", 0},
        {"x/", "x/", 0},          {"Inbox/Sent", "Inbox2", -1},
    };
    for (const Case& c : cases) {
        int result = CompareFolderPaths(c.a, c.b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
    }

    const char* folders[] = {"Inbox/Sent", "archive", "Inbox", "Inbox2", "INBOX/a"};
    // The cast selects the overload that qsort can call. That one receives pointers to the array
    // elements, not the strings themselves.
    std::qsort(folders, 5, sizeof folders[0],
               static_cast<int (*)(const void*, const void*)>(CompareFolderPaths));
    std::vector<std::string> sorted(folders, folders + 5);
    EXPECT_EQ(sorted, (std::vector<std::string>{"archive", "Inbox", "INBOX/a", "Inbox/Sent", "Inbox2"}));
}

TEST(DynLib, LoadsARealLibraryAndRefusesAMissingOne)
{
    CDynLib zlib;
    ASSERT_EQ(zlib.Load("libz.so.1"), 1);
    ASSERT_NE(zlib.module, nullptr);
    // GetProc returns an address without a type, so the cast must match the real signature of
    // zlibVersion.
    auto version = reinterpret_cast<const char* (*)()>(zlib.GetProc("zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version()[0], '1');
    EXPECT_EQ(zlib.GetProc("quarnNoSuchExport"), nullptr);
    // Free unloads once and clears the module. A second Free then returns 0, and a lookup gives
    // null.
    EXPECT_EQ(zlib.Free(), 1);
    EXPECT_EQ(zlib.module, nullptr);
    EXPECT_EQ(zlib.Free(), 0);
    EXPECT_EQ(zlib.GetProc("zlibVersion"), nullptr);

    CDynLib missing;
    EXPECT_EQ(missing.Load("libquarn-no-such-library.so"), 0);
    EXPECT_EQ(missing.Load("\\nonexistent\\lib.so"), 0);
    EXPECT_EQ(missing.module, nullptr);
    EXPECT_EQ(missing.Free(), 0);
}

TEST(CommandLine, SplitsTheWayWindowsProgramsRead)
{
    struct Case {
        const char* text;
        std::vector<std::string> arguments;
    };
    // Backslashes are special only in front of a quote: each pair gives one backslash, and an odd
    // one left over makes the quote literal. So two before the closing quote of the folder path
    // leave one and end the quoting, while three before a quote give a backslash and a quote.
    // Quotes may also open inside a word, and shell characters mean nothing.
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"pre\"mid dle\"post", {"premid dlepost"}},
        {"\"\" x", {"", "x"}},
        {"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},
        {"\"C:\\my dir\\\\\" next", {"C:\\my dir\\", "next"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"; rm -rf / $(x) `y`", {";", "rm", "-rf", "/", "$(x)", "`y`"}},
    };
    for (const Case& c : cases) {
        CSZList list(2);
        EXPECT_EQ(SplitCommandLine(c.text, &list), static_cast<int32_t>(c.arguments.size())) << c.text;
        std::vector<std::string> got;
        for (int32_t i = 0; i < list.count; i++)
            got.push_back(list.items[i]);
        EXPECT_EQ(got, c.arguments) << c.text;
    }
    CSZList list(1);
    EXPECT_EQ(SplitCommandLine(nullptr, &list), 0);
}

// Restores the thread affinity of every thread when a test ends.
class Affinity : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0); }
    void TearDown() override { SetEveryThread(original); }

    static std::vector<int> Current()
    {
        // The process id 0 stands for the calling thread, so this reports the test's own thread
        // and no other.
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        std::vector<int> cpus;
        for (int i = 0; i < CPU_SETSIZE; i++)
            if (CPU_ISSET(i, &set))
                cpus.push_back(i);
        return cpus;
    }

    cpu_set_t original;
};

TEST_F(Affinity, SelectsProcessorsTheProcessMayUse)
{
    // Leaving out processor 2 makes a position in the allowed set differ from a processor number.
    for (int cpu : {0, 1, 3})
        if (!CPU_ISSET(cpu, &original))
            GTEST_SKIP() << "processors 0, 1 and 3 are not all available";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    for (int cpu : {0, 1, 3})
        CPU_SET(cpu, &allowed);
    SetEveryThread(allowed);

    // Asks for one processor starting at position 2. In the set 0, 1, 3 that position is processor
    // 3.
    EXPECT_EQ(SetProcessorAffinity(1, 2), 1);
    EXPECT_EQ(Current(), (std::vector<int>{3}));

    // The call before left just one processor, so the set is widened again before each new
    // request.
    SetEveryThread(allowed);
    EXPECT_EQ(SetProcessorAffinity(2, 0), 1);
    EXPECT_EQ(Current(), (std::vector<int>{0, 1}));

    SetEveryThread(allowed);
    // A count of 0 is refused and leaves the set as it was.
    EXPECT_EQ(SetProcessorAffinity(0, 0), 0);
    EXPECT_EQ(Current(), (std::vector<int>{0, 1, 3}));
}

TEST_F(Affinity, CountsTheProcessorsTheThreadMayRunOn)
{
    EXPECT_EQ(AllowedProcessorCount(), CPU_COUNT(&original));
    cpu_set_t one = ProcessorsAt(original, {0});
    // This narrows the calling thread alone, so the count that follows is that thread's and not
    // the machine's.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(AllowedProcessorCount(), 1);
    // Placed after the first checks, so a machine with one processor still runs those.
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "one processor";
    cpu_set_t two = ProcessorsAt(original, {0, 1});
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(AllowedProcessorCount(), 2);
}

// Started under an outside set (taskset), changed by configuration, then
// changed again from outside: what is answered as the starting set, or a
// description of where it went wrong. Meant for a process in which no
// change was made yet.
std::string StartingSetProblems(const cpu_set_t& outside)
{
    const std::string expected = ProcessorList(outside);
    std::string problems;
    // Collects text in place of test assertions, since a failed expectation in the child process
    // of a death test isn't counted by the parent.
    auto check = [&](const std::string& when) {
        cpu_set_t answered;
        CPU_ZERO(&answered);
        if (!GetStartingProcessors(&answered))
            problems += when + ": no answer\n";
        else if (ProcessorList(answered) != expected)
            problems += when + ": " + ProcessorList(answered) + " in place of " + expected + "\n";
    };
    SetEveryThread(outside);
    check("before any change");

    struct Step {
        const char* name;
        cpu_set_t before;  // given from outside just before the call
        int count;
        int first;
    };
    const Step steps[] = {
        {"one processor", outside, 1, ProcessorAt(outside, 1)},
        {"two processors", outside, 2, 0},
        {"after an outside narrowing", ProcessorsAt(outside, {0}), 1, 0},
    };
    for (const Step& step : steps) {
        // Each step starts from a set given from outside. In the last one that set is narrower
        // than the starting set, and the answer must still be the starting set.
        SetEveryThread(step.before);
        if (SetProcessorAffinity(step.count, step.first) != 1)
            problems += std::string(step.name) + ": refused\n";
        check(step.name);
    }
    return problems;
}

// The set before the first change is the one remembered, whatever later
// calls or outside changes make of it; in a process of its own, where no
// change was made yet.
TEST_F(Affinity, RemembersTheSetItStartedWith)
{
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "one processor: no change shows";
    // This style runs the test program anew for the child. A plain fork would inherit whatever
    // starting set earlier tests had already caused to be remembered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const cpu_set_t outside = ProcessorsAt(original, {0, 1, 2});
    EXPECT_EXIT(
        {
            const std::string problems = StartingSetProblems(outside);
            std::fputs(problems.c_str(), stderr);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
