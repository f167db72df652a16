// Starting other programs: posix_spawn with an argument vector, so no shell
// ever reads the arguments; they reach the program exactly as given.
//
// Every child runs in its own process group, so a child that outlives its
// time limit is killed together with whatever it started. Descriptors of
// this process other than the three standard ones are closed in the child.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What a child's standard output or error is connected to. Its standard
// input is always /dev/null: nothing here ever writes to a child.
enum class ChildStream {
    Inherit,  // this process's own stream
    Null,     // /dev/null
    Pipe,     // a pipe read by CChildProcess::Wait
};

struct SpawnOptions {
    // The child's environment ("NAME=value" texts, null-terminated); null
    // gives it this process's own.
    const char* const* environment = nullptr;
    // The child's working folder; null keeps this process's.
    const char* folder = nullptr;
    ChildStream output = ChildStream::Inherit;
    ChildStream error = ChildStream::Inherit;
    // The child is to end with this process: it is told this process's id
    // (kParentWatchVariable in its environment), and a program that calls
    // EndWithParentWhenAsked at its start is sent SIGTERM by the kernel when
    // the thread that started it ends, this process killed with it.
    bool endWithParent = false;
    // The processors the child may run on; null gives it those of the thread
    // that starts it. The child has the set from its first instruction on,
    // so every thread it ever starts runs there too. A set the system
    // refuses (none of its processors usable here) fails the start.
    const cpu_set_t* processors = nullptr;
    // Limits the child gets before its program runs (0: none): the processor
    // seconds it may use (past them it gets SIGXCPU, a second later SIGKILL)
    // and the bytes of address space it may map (an allocation past them
    // fails). A child with a limit is made by fork, setrlimit and exec in
    // place of posix_spawn, with the same streams, folder, process group,
    // signals, descriptors and environment.
    int32_t cpuSeconds = 0;
    int64_t memoryBytes = 0;
};

// The environment variable that carries the parent's process id.
inline constexpr const char kParentWatchVariable[] = "QUARN_END_WITH_PARENT";

// For a program started with endWithParent: takes the variable out of the
// environment and asks the kernel for SIGTERM when the parent ends; a parent
// already gone ends this process at once (exit code 1). Does nothing
// without the variable.
void EndWithParentWhenAsked();

// Receives what a child writes to its piped streams while Wait runs.
class CChildOutputSink {
public:
    virtual ~CChildOutputSink() = default;
    // stream is 1 for standard output, 2 for standard error.
    virtual void Output(int stream, const char* bytes, size_t length) = 0;
};

// Keeps what a child writes, standard output and error apart, each up to
// limit bytes (the rest is read and dropped).
class CChildOutputText : public CChildOutputSink {
public:
    explicit CChildOutputText(size_t limit = static_cast<size_t>(-1)) : limit(limit) {}
    void Output(int stream, const char* bytes, size_t length) override;

    std::string output;
    std::string error;

private:
    size_t limit;
};

class CChildProcess {
public:
    enum : int { kEnded = 0, kTimedOut = 1, kWaitFailed = 2 };

    CChildProcess() = default;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    // A child still running is killed with its process group and reaped.
    ~CChildProcess();

    // Starts program with argv (argv[0] first, then the arguments, then a
    // null). A program name without '/' is looked up on PATH. Returns 0, or
    // the errno that stopped the start (ENOENT: no such program); one object
    // starts one child.
    int Start(const char* program, const char* const* argv, const SpawnOptions& options);

    // Waits for the child to end, handing whatever arrives on its pipes to
    // sink (null: read and dropped, so a chatty child never blocks on a full
    // pipe). After the child has ended, what is left in the pipes is read too.
    // timeoutMs < 0 waits without limit; when the time runs out the child and
    // its process group are killed and reaped, and kTimedOut is returned.
    int Wait(int32_t timeoutMs, CChildOutputSink* sink);

    // Without waiting: true once the child has ended (it is reaped, and
    // ExitCode tells how), false while it runs. A child never started counts
    // as ended.
    bool Ended();
    pid_t Pid() const { return pid; }
    // Sends signal to the child while it is not reaped: false when it has
    // ended or never started. Never kill(Pid(), ...): once the child is
    // reaped Pid() is -1, which kill() takes as every process there is.
    bool Signal(int signal) const;
    // After kEnded: the exit status, or 128 + the signal that ended it.
    int ExitCode() const { return exitCode; }
    // After kEnded: the signal that ended the child, 0 when it exited.
    int TermSignal() const { return termSignal; }

private:
    void KillAndReap();
    void ClosePipes();
    bool Reap(int options);

    pid_t pid = -1;
    int outputPipe = -1;
    int errorPipe = -1;
    int exitCode = -1;
    int termSignal = 0;
};

// Starts a program as CChildProcess::Start does and does not wait for it; the
// reaper thread (child_reaper.h) reaps it when it ends. Returns 0 and sets *childPid, or
// the errno that stopped the start.
int SpawnDetached(const char* program, const char* const* argv, const SpawnOptions& options,
                  pid_t* childPid);
