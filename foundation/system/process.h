// Starting other programs for the system: helper programs and scripts it
// waits for, programs it only starts, and files it opens.
//
// Programs are started directly with an argument vector (platform/spawn.h);
// no shell ever reads an argument. A '\' in a program path, file or folder is
// a path separator. Children read /dev/null as standard input. Waits have a
// time limit (negative: none); a child that outlives it is killed together
// with the programs it started.
#pragma once

#include <cstdint>

class CStr;
class CSZList;
class CXSZList;

enum : int32_t {
    kRunOk = 0,
    kRunStartFailed = -1,   // with output: the program could not be started
    kRunNotFound = -2,      // with output: there is no such program
    kRunNoCommand = -4,
    kRunNotStarted = -17,   // without output: the program could not be started
    kRunTimedOut = -23,     // the time limit ran out; the program was killed
};

// The time limit of a program run when the caller names none: 10 minutes.
constexpr int32_t kRunTimeLimitMs = 600000;

// The text of every operation this platform cannot perform.
constexpr const char* kNotAvailableText = "not available on this platform";

// There is no COM registration here: returns the failure result
// (HRESULT 0x80070032, "not supported") and, when errorText is given, sets it
// to a new heap copy of kNotAvailableText for the caller to free.
int32_t RegisterDll(const char* path, int registerFlag, char** errorText);

// Opens file without waiting: a program (an executable file, or a name
// looked up on PATH) is started with arguments, when given, as its one
// argument; a document, folder or URL is handed to "xdg-open". folder is the
// working folder; show keeps the child's output on this process's streams,
// otherwise it goes to /dev/null. Always 1; a null file does nothing.
int ShellOpen(const char* file, const char* arguments, const char* folder, int show);

// Runs command and waits for it. Each item of arguments is split into
// arguments with SplitCommandLine (the items are joined into one command line
// by the system's callers). A command ending in ".bat" is a script run by
// /bin/sh. newConsole keeps the child's output on this process's streams,
// otherwise it goes to /dev/null. Returns the process id and stores the exit
// code (128 + the signal for a program that a signal ended, kRunTimedOut when
// the time limit ran out, kRunStartFailed when waiting failed); 0 when it
// could not be started.
int32_t RunBatchFile(const char* command, const CXSZList* arguments, int32_t* exitCode, int newConsole,
                     int32_t timeLimitMs = kRunTimeLimitMs);

// Runs command with each item of arguments as one argument, exactly as given,
// and waits for it; stores its exit code as RunBatchFile does. With output,
// what the program writes to its standard output is appended to output and
// what it writes to its standard error to errors (when given; otherwise it is
// read and dropped). Without output the child's output goes to this process's
// streams with newConsole, to /dev/null otherwise. Returns kRunOk, or
// kRunNoCommand, kRunNotStarted (without output), kRunNotFound or
// kRunStartFailed (with output), kRunTimedOut, or kRunStartFailed when
// waiting failed.
int32_t RunProcess(const char* command, const CSZList* arguments, int32_t* exitCode, int newConsole,
                   CStr* output, CStr* errors = nullptr, int32_t timeLimitMs = kRunTimeLimitMs);

// Starts the program at path with each item of arguments as one argument and
// does not wait for it (it is reaped in the background when it ends).
// environment holds "NAME=value" texts and a null; null gives the program
// this process's environment. *handle is set to 0. Returns the process id, or
// -1 for a null or empty path or when the program could not be started.
intptr_t StartProgram(const char* path, const CXSZList* arguments, intptr_t* handle,
                      const char* const* environment);

// RunBatchFile(path, arguments, exitCode, 0, timeLimitMs).
int32_t RunProgramAndWait(const char* path, const CXSZList* arguments, int32_t* exitCode,
                          int32_t timeLimitMs = kRunTimeLimitMs);
