// Crash reports in the logs folder, written by the process's fault handler
// (platform/crash_handler.h) on the thread that failed.
#pragma once

struct CrashInfo;

// Crash dumps in the debugger's format cannot be made on this platform: writes
// nothing and returns 0. The crash report holds what is known of the fault.
int WriteMiniDump(const char* name, const char* suffix, const char* extra, const CrashInfo* crash);

// Writes the crash report (WriteCrashReportText: system, program, fault,
// registers and at most 20 call-stack entries; without crash, the calling
// thread's stack) to "logs/" + a + b + "." + c + "." + the current time in
// seconds since 1970 + ".dmz", creating the logs folder when it is missing.
// Safe to call from inside a signal handler.
void WriteCrashReport(const CrashInfo* crash, const char* a, const char* b, const char* c);
