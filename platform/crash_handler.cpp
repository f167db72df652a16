#include "platform/crash_handler.h"

#include <atomic>
#include <ctime>
#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kCrashStackSize = 65536;
// How long a second faulting thread waits for the first to end the process.
constexpr int kWaitForFirstFaultSeconds = 30;

// Process-wide: read inside the signal handler, which can reach no object.
std::atomic<CrashCallback> theCallback{nullptr};
// Process-wide: read inside the signal handler, which can reach no object.
std::atomic<pid_t> faultingThread{0};

// The stack this thread got from UseCrashStack, released when it ends.
struct ThreadCrashStack {
    void* base = nullptr;
    size_t size = 0;

    ~ThreadCrashStack()
    {
        if (!base)
            return;
        stack_t current;
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(base, size);
    }
};

// Per thread: each thread's own alternate signal stack, freed as the thread ends.
thread_local ThreadCrashStack ownCrashStack;

void DieOf(int signal)
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    // Blocked while the handler runs: delivered, with its default action, as
    // soon as the handler returns (a fault would also simply repeat).
    raise(signal);
}

void OnFault(int signal, siginfo_t* info, void* context)
{
    const pid_t self = gettid();
    pid_t first = 0;
    if (faultingThread.compare_exchange_strong(first, self)) {
        CrashInfo crash;
        crash.signal = signal;
        crash.info = info;
        crash.context = context;
        if (CrashCallback callback = theCallback.load())
            callback(crash);
    } else if (first != self) {
        timespec second{1, 0};
        for (int i = 0; i < kWaitForFirstFaultSeconds; i++)
            nanosleep(&second, nullptr);
    }
    DieOf(signal);
}

}  // namespace

int UseCrashStack()
{
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return 1;
    void* base = mmap(nullptr, kCrashStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return 0;
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = kCrashStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(base, kCrashStackSize);
        return 0;
    }
    ownCrashStack.base = base;
    ownCrashStack.size = kCrashStackSize;
    return 1;
}

int InstallCrashHandler(CrashCallback callback)
{
    // backtrace() loads the unwinder on its first call; that must not happen
    // for the first time inside the handler.
    void* frame;
    backtrace(&frame, 1);

    theCallback.store(callback);
    UseCrashStack();

    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaddset(&action.sa_mask, signal);
    int installed = 1;
    for (int signal : kFaultSignals)
        if (sigaction(signal, &action, nullptr) != 0)
            installed = 0;
    return installed;
}
