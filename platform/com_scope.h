// Per-thread COM scope. There is no COM on Linux, so entering and leaving do
// nothing, but the process-wide mode is still chosen by the first scope and
// kept by every later one, as callers expect.
#pragma once

enum ComMode : int {
    kComModeNone = 0,
    kComModeOle = 1,
    kComModeMultithreaded = 2,
};

class CComScope {
public:
    // oleFlag 1 asks for OLE, 0 for multithreaded COM; only the first scope
    // of the process chooses, later scopes enter the mode already chosen.
    explicit CComScope(int oleFlag);
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;
    ~CComScope();

    // The mode this scope entered.
    ComMode Mode() const { return mode; }
    // The mode chosen for the process, kComModeNone before the first scope.
    static ComMode ProcessMode();
    // How many scopes the calling thread is inside.
    static int ThreadDepth();

private:
    ComMode mode;
};
