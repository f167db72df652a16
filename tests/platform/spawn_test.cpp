/*
 * Starts real programs through CChildProcess and SpawnDetached and checks both what the child sees
 * and what the caller gets back. Tests that need the outcome go through RunChild, which starts the
 * program and waits for it while a CCollect gathers its two output streams; the others call Start
 * or SpawnDetached directly to look at errors or at a process still running. Expectations come
 * from the child's own output, from /proc and from signal 0 sent to its process number. Tests that
 * change signal handling or descriptors of the test process put them back before they assert on
 * the outcome, because later tests share that process.
 */
#include "platform/spawn.h"

#include "tests/support/processor_sets.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Appends what it is given, so a stream that arrives in many pieces ends up whole. Nothing clears
// the strings: a collector used for two children holds the text of both.
class CCollect : public CChildOutputSink {
public:
    std::string output;
    std::string error;
    // Stream 1 is standard output and any other number counts as standard error. The length is
    // passed on, so NUL bytes inside the data are kept.
    void Output(int stream, const char* bytes, size_t length) override
    {
        (stream == 1 ? output : error).append(bytes, length);
    }
};

SpawnOptions Piped()
{
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    return options;
}

// Runs argv[0] with the arguments and collects both streams.
int RunChild(std::vector<const char*> argv, CCollect& collect, CChildProcess& child,
        const SpawnOptions& options = Piped(), int32_t timeoutMs = 10000)
{
    // The argument list must end with a null pointer. The vector is a copy, so the caller's list
    // stays as it was, and data() is taken only after this push, which may move the storage.
    argv.push_back(nullptr);
    int rc = child.Start(argv[0], argv.data(), options);
    // A failed start comes back as the negated error, so ENOENT, which is 2, gives -2, and Wait is
    // not reached.
    if (rc != 0)
        return -rc;
    return child.Wait(timeoutMs, &collect);
}

// A NUL ends a piece instead of separating two, so "a\0\0b\0" gives "a", "" and "b". Empty pieces
// are kept, and text after the last NUL is dropped.
std::vector<std::string> SplitAtNul(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == 0) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

TEST(Spawn, ArgumentsArriveVerbatimWithoutAShell)
{
    // Nearly every entry would be split, expanded or run if a shell saw it. The empty string and
    // "-n" check that arguments are neither lost nor taken for options.
    const std::vector<std::string> arguments = {
        "two words", "\"double\"", "'single'", "$HOME", "; touch pwned", "`id`", "$(id)", "*",
        "a|b&c>d<e", "", "tab\there", "back\\slash", "new\nline", "-n",
    };
    // printf repeats its format until the arguments are used up, and it turns the backslash and
    // zero into a NUL byte itself. An argument can hold a line feed but no NUL, so this separator
    // cannot be confused with the data.
    std::vector<const char*> argv = {"printf", "%s\\0"};
    // The pointers borrow from the strings in the list above, which must outlive the run.
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    CCollect collect;
    CChildProcess child;
    ASSERT_EQ(RunChild(argv, collect, child), CChildProcess::kEnded);
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_EQ(SplitAtNul(collect.output), arguments);
    // A shell would have run "touch pwned" and left that file in the current folder.
    EXPECT_EQ(access("pwned", F_OK), -1);
}

TEST(Spawn, LargeOutputOnBothPipesIsCapturedWithoutDeadlock)
{
    // Fills standard error first: a reader that waited on standard output
    // alone would hang with the child blocked on a full pipe.
    CCollect collect;
    CChildProcess child;
    ASSERT_EQ(RunChild({"/bin/sh", "-c", "head -c 2000000 /dev/zero >&2; head -c 3000000 /dev/zero; exit 3"},
                  collect, child),
              CChildProcess::kEnded);
    EXPECT_EQ(child.ExitCode(), 3);
    // Both streams consist of NUL bytes, so the two different sizes are what reveals bytes that
    // went to the wrong stream.
    EXPECT_EQ(collect.error.size(), 2000000u);
    EXPECT_EQ(collect.output.size(), 3000000u);
    EXPECT_EQ(collect.output.find_first_not_of('\0'), std::string::npos);
}

// Without a sink the pipe must still be read: a million bytes do not fit into it, so head would
// block in its write and the wait would end by its time limit instead of with kEnded.
TEST(Spawn, OutputIsDrainedWhenNobodyCollectsIt)
{
    CChildProcess child;
    const char* argv[] = {"head", "-c", "1000000", "/dev/zero", nullptr};
    ASSERT_EQ(child.Start(argv[0], argv, Piped()), 0);
    EXPECT_EQ(child.Wait(10000, nullptr), CChildProcess::kEnded);
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(Spawn, TimeLimitKillsAHangingChild)
{
    CCollect collect;
    CChildProcess child;
    auto start = Clock::now();
    EXPECT_EQ(RunChild({"sleep", "30"}, collect, child, Piped(), 200), CChildProcess::kTimedOut);
    // Five seconds is generous for a slow machine, yet far below the 30 the child would sleep.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(child.Pid(), -1);
}

TEST(Spawn, TimeLimitKillsWhatTheChildStartedToo)
{
    // The shell's own child keeps the pipe open; only killing the whole
    // process group lets the wait end on time.
    CCollect collect;
    CChildProcess child;
    auto start = Clock::now();
    // The command after the sleep keeps the shell from replacing itself with sleep, so there
    // really are two processes.
    EXPECT_EQ(RunChild({"/bin/sh", "-c", "sleep 30; echo late"}, collect, child, Piped(), 200),
              CChildProcess::kTimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // If only the sleep were killed, the shell would go on and print "late".
    EXPECT_EQ(collect.output, "");
}

TEST(Spawn, ExitStatusAndSignal)
{
    CCollect collect;
    CChildProcess exited;
    ASSERT_EQ(RunChild({"/bin/sh", "-c", "exit 7"}, collect, exited), CChildProcess::kEnded);
    EXPECT_EQ(exited.ExitCode(), 7);
    EXPECT_EQ(exited.TermSignal(), 0);

    CChildProcess killed;
    // $$ is the shell's own process number, so the shell ends by a signal and not by an exit
    // status.
    ASSERT_EQ(RunChild({"/bin/sh", "-c", "kill -TERM $$"}, collect, killed), CChildProcess::kEnded);
    EXPECT_EQ(killed.TermSignal(), SIGTERM);
    // A death by signal also gets an exit code, the way shells report it: SIGTERM is 15, so 143.
    EXPECT_EQ(killed.ExitCode(), 128 + SIGTERM);
}

TEST(Spawn, MissingProgramIsReportedAtStart)
{
    CChildProcess child;
    const char* byPath[] = {"/nonexistent/quarn-no-such-program", nullptr};
    // A name with a slash is used as it is and a bare name is searched for. Both failures must
    // come from Start itself, not later as an exit code of the child.
    EXPECT_EQ(child.Start(byPath[0], byPath, SpawnOptions()), ENOENT);
    const char* byName[] = {"quarn-no-such-program", nullptr};
    EXPECT_EQ(child.Start(byName[0], byName, SpawnOptions()), ENOENT);
    EXPECT_EQ(child.Pid(), -1);
    // With no child to wait for, Wait reports a failure and not an end or a time-out.
    EXPECT_EQ(child.Wait(0, nullptr), CChildProcess::kWaitFailed);
}

TEST(Spawn, EnvironmentAndFolderAreTheChildsOwn)
{
    // The list replaces the inherited environment and is not added to it, so HOME is missing in
    // the child and the script prints "unset".
    const char* environment[] = {"QUARN_SPAWN=yes", nullptr};
    SpawnOptions options = Piped();
    options.environment = environment;
    options.folder = "/tmp";
    CCollect collect;
    CChildProcess child;
    ASSERT_EQ(RunChild({"/bin/sh", "-c", "pwd; echo \"$QUARN_SPAWN\"; echo \"${HOME:-unset}\""}, collect, child,
                  options),
              CChildProcess::kEnded);
    EXPECT_EQ(collect.output, "/tmp\nyes\nunset\n");
}

TEST(Spawn, ChildGetsNoDescriptorsAndNoIgnoredSignals)
{
    // A descriptor opened without close-on-exec, as sockets often are.
    int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // A fixed high number lets the script look for exactly this descriptor. The copy made by dup2
    // has no close-on-exec flag, so an exec alone would pass it on.
    int high = dup2(leaky, 57);
    ASSERT_EQ(high, 57);
    struct sigaction ignore {};
    struct sigaction old {};
    // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
    // inherit this unless the start resets it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);

    CCollect collect;
    CChildProcess child;
    // grep inherits its ignored signals from the shell, so its own status shows what the shell was
    // given. read answers 1 at the end of input, which shows that the child's standard input holds
    // nothing to read.
    const char* script = "[ -e /proc/$$/fd/57 ] && echo open; grep SigIgn /proc/self/status; "
                         "read x; echo \"read $?\"";
    int waited = RunChild({"/bin/sh", "-c", script}, collect, child);
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // would leave SIGPIPE ignored for the tests after it.
    sigaction(SIGPIPE, &old, nullptr);
    close(high);
    close(leaky);
    ASSERT_EQ(waited, CChildProcess::kEnded);
    EXPECT_EQ(collect.output.find("open"), std::string::npos) << collect.output;
    // The standard signals are all back to their defaults (the C library
    // keeps its own real-time signals above them).
    ASSERT_EQ(collect.output.rfind("SigIgn:\t", 0), 0u) << collect.output;
    // The prefix "SigIgn:" with its tab is 8 characters long; the mask after it is hexadecimal.
    unsigned long long ignored = std::strtoull(collect.output.c_str() + 8, nullptr, 16);
    // Bit n - 1 stands for signal n, so this mask covers signals 1 to 31. An ignored SIGPIPE,
    // number 13, would show as 0x1000.
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << collect.output;
    EXPECT_NE(collect.output.find("\nread 1\n"), std::string::npos) << collect.output;
}

TEST(Spawn, DetachedChildIsReapedInTheBackground)
{
    const char* argv[] = {"true", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(SpawnDetached(argv[0], argv, SpawnOptions(), &pid), 0);
    // Must hold before the kill calls below: there 0 would mean the test's own process group and
    // -1 nearly every process.
    ASSERT_GT(pid, 0);
    // Once reaped, the process (and its zombie) is gone.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // Signal 0 only asks whether the process exists. A zombie still counts as existing, so the
    // loop ends early only once the child has been waited for.
    while (kill(pid, 0) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);

    const char* missing[] = {"quarn-no-such-program", nullptr};
    EXPECT_EQ(SpawnDetached(missing[0], missing, SpawnOptions(), &pid), ENOENT);
}

// A child runs on exactly the processors it is given, wider than the
// starting thread's or others, and that thread keeps its own; without a set
// the child takes the starting thread's (not the process's).
TEST(Spawn, ChildRunsOnTheProcessorsItIsGiven)
{
    CProcessorsKept kept;
    ASSERT_TRUE(kept.known);
    if (CPU_COUNT(&kept.set) < 2)
        GTEST_SKIP() << "one processor: no set differs";
    const cpu_set_t first = ProcessorsAt(kept.set, {0});
    const cpu_set_t second = ProcessorsAt(kept.set, {1});
    const cpu_set_t both = ProcessorsAt(kept.set, {0, 1});
    struct Case {
        const char* name;
        cpu_set_t thread;  // the starting thread's set
        const cpu_set_t* given;
        cpu_set_t expected;
        bool detached;
    };
    const Case cases[] = {
        {"wider than the starting thread", first, &both, both, false},
        {"another processor", first, &second, second, false},
        {"none given", second, nullptr, second, false},
        {"detached", second, &both, both, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Process number 0 means the calling thread, so only the starting thread's set changes.
        ASSERT_EQ(sched_setaffinity(0, sizeof c.thread, &c.thread), 0);
        SpawnOptions options;
        options.processors = c.given;
        // The long sleep keeps the child alive while its set is read. An attached child ends when
        // its object leaves the loop body.
        const char* argv[] = {"sleep", "30", nullptr};
        CChildProcess child;
        pid_t pid = -1;
        if (c.detached)
            ASSERT_EQ(SpawnDetached(argv[0], argv, options, &pid), 0);
        else
            ASSERT_EQ(child.Start(argv[0], argv, options), 0);
        if (!c.detached)
            pid = child.Pid();
        EXPECT_EQ(AllowedProcessorList(pid), ProcessorList(c.expected));
        cpu_set_t own;
        ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
        EXPECT_EQ(ProcessorList(own), ProcessorList(c.thread)) << "the starting thread keeps its set";
        // No object owns a detached child, so without this it would sleep on after the test.
        if (c.detached)
            kill(pid, SIGKILL);
    }
}

// A set without a processor the system lets the child use fails the start:
// no child runs, and the starting thread keeps its set.
TEST(Spawn, ASetWithoutAUsableProcessorFailsTheStart)
{
    CProcessorsKept kept;
    ASSERT_TRUE(kept.known);
    cpu_set_t empty;
    CPU_ZERO(&empty);
    cpu_set_t absent;  // a processor number no machine here has
    CPU_ZERO(&absent);
    CPU_SET(CPU_SETSIZE - 1, &absent);
    for (const cpu_set_t* set : {&empty, &absent}) {
        SpawnOptions options;
        options.processors = set;
        const char* argv[] = {"true", nullptr};
        CChildProcess child;
        EXPECT_EQ(child.Start(argv[0], argv, options), EINVAL);
        EXPECT_EQ(child.Pid(), -1);
        pid_t pid = -1;
        EXPECT_EQ(SpawnDetached(argv[0], argv, options, &pid), EINVAL);
        // No process number was handed out: pid still holds -1.
        EXPECT_EQ(pid, -1);
        cpu_set_t own;
        ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
        EXPECT_EQ(ProcessorList(own), ProcessorList(kept.set));
    }
}

TEST(Spawn, DestroyingARunningChildKillsIt)
{
    pid_t pid;
    {
        CChildProcess child;
        const char* argv[] = {"sleep", "30", nullptr};
        ASSERT_EQ(child.Start(argv[0], argv, SpawnOptions()), 0);
        // Copied now, because the object is gone when the number is checked.
        pid = child.Pid();
    }
    // Checked at once, without polling as for a detached child: the destructor must have both
    // killed and reaped it, since a zombie would still let kill succeed.
    EXPECT_EQ(kill(pid, 0), -1);
}

}  // namespace

namespace {

// Options of a child made with limits, so by fork and exec: the limits are
// far above what the programs below use, unless a test lowers them.
SpawnOptions LimitedOptions()
{
    SpawnOptions options = Piped();
    options.cpuSeconds = 60;
    // 4 GiB; the LL matters, as a plain int cannot be shifted that far.
    options.memoryBytes = 1LL << 32;
    return options;
}

TEST(Spawn, ALimitedChildIsStartedLikeAnyOther)
{
    CChildProcess missing;
    const char* byName[] = {"quarn-no-such-program", nullptr};
    // The same object is started again below, so a failed start must leave it usable.
    EXPECT_EQ(missing.Start(byName[0], byName, LimitedOptions()), ENOENT);
    EXPECT_EQ(missing.Pid(), -1);
    SpawnOptions inMissingFolder = LimitedOptions();
    inMissingFolder.folder = "/nonexistent/quarn-folder";
    const char* shell[] = {"/bin/sh", "-c", "true", nullptr};
    // The shell exists, so this ENOENT comes from the folder; the error alone does not tell the
    // two apart.
    EXPECT_EQ(missing.Start(shell[0], shell, inMissingFolder), ENOENT);

    int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(dup2(leaky, 57), 57);
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const char* environment[] = {"QUARN_SPAWN=yes", nullptr};
    SpawnOptions options = LimitedOptions();
    options.environment = environment;
    options.folder = "/tmp";
    CCollect collect;
    CChildProcess child;
    // Besides the checks of the unlimited child, the script compares its process group with its
    // own number. Being the group's leader is what lets a time limit kill the child together with
    // whatever it started.
    const char* script = "pwd; echo \"$QUARN_SPAWN\"; [ -e /proc/$$/fd/57 ] && echo open; "
                         "grep SigIgn /proc/self/status; read x; echo \"read $?\"; "
                         "[ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo leader; echo oops >&2; exit 3";
    // The child's environment has no PATH, yet the shell is given by name, so finding it must not
    // depend on one being there.
    const int waited = RunChild({"sh", "-c", script}, collect, child, options);
    sigaction(SIGPIPE, &old, nullptr);
    close(57);
    close(leaky);
    ASSERT_EQ(waited, CChildProcess::kEnded);
    EXPECT_EQ(child.ExitCode(), 3);
    EXPECT_EQ(collect.output.rfind("/tmp\nyes\nSigIgn:\t", 0), 0u) << collect.output;
    EXPECT_EQ(collect.output.find("open"), std::string::npos) << collect.output;
    EXPECT_NE(collect.output.find("\nread 1\nleader\n"), std::string::npos) << collect.output;
    EXPECT_EQ(collect.error, "oops\n");
}

TEST(Spawn, LimitsBoundTheChildsMemoryAndProcessorTime)
{
    SpawnOptions small = LimitedOptions();
    small.memoryBytes = 256LL << 20;
    CCollect collect;
    CChildProcess greedy;
    // 512 << 20 bytes is 512 MiB, twice the limit of 256 MiB. Python turns the refused allocation
    // into a MemoryError, so the child ends with an error status before it prints anything.
    ASSERT_EQ(RunChild({"python3", "-c", "b = bytearray(512 << 20); print('allocated')"}, collect, greedy, small),
              CChildProcess::kEnded);
    EXPECT_NE(greedy.ExitCode(), 0);
    EXPECT_NE(collect.error.find("MemoryError"), std::string::npos) << collect.error;
    EXPECT_EQ(collect.output, "");

    SpawnOptions brief = LimitedOptions();
    brief.cpuSeconds = 1;
    CCollect spun;
    CChildProcess spinner;
    // The limit counts processor time, which can take much longer than a second on a busy machine,
    // hence the wait of two minutes. kEnded shows that the limit ended the loop and not the wait.
    ASSERT_EQ(RunChild({"/bin/sh", "-c", "while :; do :; done"}, spun, spinner, brief, 120000),
              CChildProcess::kEnded);
    // Linux sends SIGXCPU at the soft limit and SIGKILL at the hard one; either is accepted.
    EXPECT_TRUE(spinner.TermSignal() == SIGXCPU || spinner.TermSignal() == SIGKILL) << spinner.TermSignal();
}

}  // namespace
