// The process's fault handler: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// are caught on an alternate signal stack (so a stack overflow is caught
// too), a callback writes what it needs to, and the process then dies of the
// same signal, as it would have without the handler; systemd restarts it.
//
// Everything here that runs inside the handler is async-signal-safe: no heap,
// no locks, no stdio.
#pragma once

#include <csignal>

// What the handler knows about a fault.
struct CrashInfo {
    int signal = 0;
    const siginfo_t* info = nullptr;
    const void* context = nullptr;  // the ucontext_t of the faulting thread
};

typedef void (*CrashCallback)(const CrashInfo& crash);

// Installs the handler for the fault signals and gives the calling thread an
// alternate stack. The callback runs once, for the first fault, on the
// faulting thread; a fault on another thread meanwhile waits for the process
// to end. Returns 1, or 0 when a handler could not be installed.
int InstallCrashHandler(CrashCallback callback);

// Gives the calling thread an alternate signal stack unless it already has
// one; it is released when the thread ends. Worker threads call it when they
// begin. Returns 1 when the thread has one.
int UseCrashStack();

// Writes the crash report text to fd: the system, the program, the fault
// with its address, the instruction bytes and the registers (when crash is
// given), and the call stack (at most maxFrames entries, the faulting address
// first) with symbol names where the program has them. Without crash it
// reports the calling thread's own stack.
void WriteCrashReportText(int fd, const CrashInfo* crash, int maxFrames);
