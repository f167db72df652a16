#include "platform/spawn.h"

#include "platform/child_reaper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

using Clock = std::chrono::steady_clock;

namespace {

constexpr int32_t kPollSliceMs = 10;  // when the kernel cannot tell us of the child's end
constexpr size_t kReadChunk = 65536;

// Adds the file action that connects one of the child's streams.
int ConnectStream(posix_spawn_file_actions_t* actions, int target, ChildStream how, int pipeEnd)
{
    switch (how) {
    case ChildStream::Inherit:
        return 0;
    case ChildStream::Null:
        return posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
    case ChildStream::Pipe:
        return posix_spawn_file_actions_adddup2(actions, pipeEnd, target);
    }
    return EINVAL;
}

// Gives the starting thread the child's processors while the child is made,
// and its own back afterwards. A new process takes the set of the thread
// that made it, so the child has its set before it runs a single
// instruction. Changing the child by its pid after posix_spawn would come
// too late: posix_spawn returns once the child has executed the program,
// which may by then run and start threads of its own, and those keep the
// old set (the pid names the child's first thread alone). A change another
// thread makes to this thread's set during the spawn is undone; the
// application sets its processors on the main loop thread, which also
// starts its long-lived children.
class CChildProcessors {
public:
    explicit CChildProcessors(const cpu_set_t* wanted)
    {
        if (!wanted)
            return;
        if (sched_getaffinity(0, sizeof own, &own) != 0) {
            error = errno;
            return;
        }
        if (CPU_EQUAL(&own, wanted))
            return;
        if (sched_setaffinity(0, sizeof *wanted, wanted) != 0) {
            error = errno;
            return;
        }
        changed = true;
    }
    ~CChildProcessors()
    {
        if (changed)
            sched_setaffinity(0, sizeof own, &own);
    }
    CChildProcessors(const CChildProcessors&) = delete;
    CChildProcessors& operator=(const CChildProcessors&) = delete;

    // 0, or the errno of a set the system refused.
    int Error() const { return error; }

private:
    cpu_set_t own;
    bool changed = false;
    int error = 0;
};

// In a child made by fork: connects one of its streams as ConnectStream
// would; false on failure.
bool ConnectForkedStream(int target, ChildStream how, int pipeEnd)
{
    switch (how) {
    case ChildStream::Inherit:
        return true;
    case ChildStream::Null: {
        const int fd = open("/dev/null", O_WRONLY);
        return fd >= 0 && (fd == target || (dup2(fd, target) == target && close(fd) == 0));
    }
    case ChildStream::Pipe:
        return dup2(pipeEnd, target) == target;
    }
    return false;
}

// In a child made by fork, before exec: what posix_spawn's attributes and
// file actions do for the other children, then the limits. Only calls that
// are safe after fork in a process with threads. errno on failure.
int PrepareForkedChild(const SpawnOptions& options, int outputEnd, int errorEnd)
{
    if (setpgid(0, 0) != 0)
        return errno;
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.folder && chdir(options.folder) != 0)
        return errno;
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || (input != 0 && (dup2(input, 0) != 0 || close(input) != 0)))
        return errno;
    if (!ConnectForkedStream(1, options.output, outputEnd) || !ConnectForkedStream(2, options.error, errorEnd))
        return errno;
    // Closed by the exec, so the pipe that reports a failed start lives on
    // until then.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        return errno;
    if (options.cpuSeconds > 0) {
        const rlim_t seconds = static_cast<rlim_t>(options.cpuSeconds);
        const rlimit limit{seconds, seconds + 1};
        if (setrlimit(RLIMIT_CPU, &limit) != 0)
            return errno;
    }
    if (options.memoryBytes > 0) {
        const rlimit limit{static_cast<rlim_t>(options.memoryBytes), static_cast<rlim_t>(options.memoryBytes)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return errno;
    }
    return 0;
}

// Starts a child with limits by fork and exec; 0, or the errno that stopped
// the start (reported by the child through a close-on-exec pipe).
int ForkLimitedChild(const char* program, char* const* argv, char* const* env, const SpawnOptions& options,
                     int outputEnd, int errorEnd, pid_t* childPid)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0) {
        int error = PrepareForkedChild(options, outputEnd, errorEnd);
        if (error == 0) {
            if (std::strchr(program, '/'))
                execve(program, argv, env);
            else
                execvpe(program, argv, env);
            error = errno;
        }
        while (write(report[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    *childPid = child;
    return 0;
}

int SpawnChild(const char* program, const char* const* argv, const SpawnOptions& options, int outputEnd,
               int errorEnd, pid_t* childPid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0)
        return rc;
    rc = posix_spawnattr_init(&attributes);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    if (options.folder)
        rc = posix_spawn_file_actions_addchdir_np(&actions, options.folder);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = ConnectStream(&actions, 1, options.output, outputEnd);
    if (rc == 0)
        rc = ConnectStream(&actions, 2, options.error, errorEnd);
    // Sockets and files of this process (a listening port above all) must
    // not live on in the child.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // A fresh signal state: nothing blocked, nothing ignored (a server
    // ignores SIGPIPE, its children must not).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF);
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(&attributes, 0);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attributes, &all);

    // The parent's id for a child that is to end with it, added to the
    // environment it gets.
    std::vector<const char*> watched;
    std::string watch;
    if (options.endWithParent) {
        watch.assign(kParentWatchVariable).append(1, '=').append(std::to_string(getpid()));
        for (const char* const* variable = options.environment ? options.environment : environ; *variable;
             ++variable) {
            if (std::strncmp(*variable, kParentWatchVariable, sizeof kParentWatchVariable - 1) != 0 ||
                (*variable)[sizeof kParentWatchVariable - 1] != '=')
                watched.push_back(*variable);
        }
        watched.push_back(watch.c_str());
        watched.push_back(nullptr);
    }
    CChildProcessors processors(options.processors);
    if (rc == 0)
        rc = processors.Error();
    if (rc == 0) {
        char* const* args = const_cast<char* const*>(argv);
        char* const* env = options.endWithParent     ? const_cast<char* const*>(watched.data())
                           : options.environment ? const_cast<char* const*>(options.environment)
                                                 : environ;
        if (options.cpuSeconds > 0 || options.memoryBytes > 0)
            rc = ForkLimitedChild(program, args, env, options, outputEnd, errorEnd, childPid);
        else
            rc = std::strchr(program, '/') ? posix_spawn(childPid, program, &actions, &attributes, args, env)
                                           : posix_spawnp(childPid, program, &actions, &attributes, args, env);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A pipe whose read end (ours) does not block and whose write end goes to
// the child. Both are close-on-exec; the child's copy is made by dup2.
int OpenPipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    readEnd = fds[0];
    writeEnd = fds[1];
    return 0;
}

// Reads what is waiting on fd; closes it at end of file or on an error.
void ReadAvailable(int& fd, int stream, CChildOutputSink* sink, bool untilEmpty)
{
    char buffer[kReadChunk];
    while (fd >= 0) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            if (sink)
                sink->Output(stream, buffer, static_cast<size_t>(got));
            if (!untilEmpty)
                return;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        CloseFd(fd);
    }
}

}  // namespace

CChildProcess::~CChildProcess()
{
    if (pid > 0)
        KillAndReap();
    ClosePipes();
}

int CChildProcess::Start(const char* program, const char* const* argv, const SpawnOptions& options)
{
    if (pid > 0 || !program || !*program || !argv)
        return EINVAL;
    int outputEnd = -1;
    int errorEnd = -1;
    int rc = 0;
    if (options.output == ChildStream::Pipe)
        rc = OpenPipe(outputPipe, outputEnd);
    if (rc == 0 && options.error == ChildStream::Pipe)
        rc = OpenPipe(errorPipe, errorEnd);
    pid_t child = -1;
    if (rc == 0)
        rc = SpawnChild(program, argv, options, outputEnd, errorEnd, &child);
    CloseFd(outputEnd);
    CloseFd(errorEnd);
    if (rc != 0) {
        ClosePipes();
        return rc;
    }
    pid = child;
    exitCode = -1;
    termSignal = 0;
    return 0;
}

int CChildProcess::Wait(int32_t timeoutMs, CChildOutputSink* sink)
{
    if (pid <= 0)
        return kWaitFailed;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // Becomes readable when the child ends (not all kernels have it).
    int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    while (!ended) {
        pollfd fds[3];
        int count = 0;
        int outputSlot = -1;
        int errorSlot = -1;
        int exitSlot = -1;
        if (outputPipe >= 0) {
            outputSlot = count;
            fds[count++] = {outputPipe, POLLIN, 0};
        }
        if (errorPipe >= 0) {
            errorSlot = count;
            fds[count++] = {errorPipe, POLLIN, 0};
        }
        if (exitFd >= 0) {
            exitSlot = count;
            fds[count++] = {exitFd, POLLIN, 0};
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = left > 0 ? static_cast<int>(left) : 0;
        }
        if (exitFd < 0 && (waitMs < 0 || waitMs > kPollSliceMs))
            waitMs = kPollSliceMs;
        int ready = poll(fds, count, waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            if (outputSlot >= 0 && fds[outputSlot].revents)
                ReadAvailable(outputPipe, 1, sink, false);
            if (errorSlot >= 0 && fds[errorSlot].revents)
                ReadAvailable(errorPipe, 2, sink, false);
        }
        if (exitFd < 0 || (exitSlot >= 0 && ready > 0 && fds[exitSlot].revents))
            ended = Reap(WNOHANG);
        if (!ended && timeoutMs >= 0 && Clock::now() >= deadline) {
            if (exitFd >= 0)
                close(exitFd);
            KillAndReap();
            ClosePipes();
            return kTimedOut;
        }
    }
    if (exitFd >= 0)
        close(exitFd);
    if (!ended) {
        KillAndReap();
        ClosePipes();
        return kWaitFailed;
    }
    // The child is gone; take what it left in the pipes, but do not wait for
    // programs it started that may still hold them open.
    ReadAvailable(outputPipe, 1, sink, true);
    ReadAvailable(errorPipe, 2, sink, true);
    ClosePipes();
    return kEnded;
}

bool CChildProcess::Signal(int signal) const
{
    return pid > 0 && kill(pid, signal) == 0;
}

bool CChildProcess::Ended()
{
    return pid <= 0 || Reap(WNOHANG);
}

bool CChildProcess::Reap(int options)
{
    int status = 0;
    pid_t got;
    do
        got = waitpid(pid, &status, options);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    pid = -1;
    if (got < 0) {  // not ours to reap (SIGCHLD ignored): the end is known, the status not
        exitCode = -1;
        termSignal = 0;
    } else if (WIFSIGNALED(status)) {
        termSignal = WTERMSIG(status);
        exitCode = 128 + termSignal;
    } else {
        termSignal = 0;
        exitCode = WEXITSTATUS(status);
    }
    return true;
}

void CChildProcess::KillAndReap()
{
    if (pid <= 0)
        return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    Reap(0);
}

void CChildProcess::ClosePipes()
{
    CloseFd(outputPipe);
    CloseFd(errorPipe);
}

int SpawnDetached(const char* program, const char* const* argv, const SpawnOptions& options, pid_t* childPid)
{
    if (!program || !*program || !argv)
        return EINVAL;
    SpawnOptions plain = options;
    if (plain.output == ChildStream::Pipe)
        plain.output = ChildStream::Null;
    if (plain.error == ChildStream::Pipe)
        plain.error = ChildStream::Null;
    pid_t child = -1;
    int rc = SpawnChild(program, argv, plain, -1, -1, &child);
    if (rc != 0)
        return rc;
    if (childPid)
        *childPid = child;
    ReapInBackground(child);
    return 0;
}

void EndWithParentWhenAsked()
{
    const char* text = getenv(kParentWatchVariable);
    if (!text)
        return;
    const long parent = std::strtol(text, nullptr, 10);
    unsetenv(kParentWatchVariable);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that ended before the request was made sent nothing.
    if (parent <= 0 || getppid() != static_cast<pid_t>(parent))
        _exit(1);
}

void CChildOutputText::Output(int stream, const char* bytes, size_t length)
{
    std::string& target = stream == 1 ? output : error;
    if (target.size() < limit)
        target.append(bytes, std::min(length, limit - target.size()));
}
