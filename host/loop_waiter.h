// A handle the main loop waits on beside its sockets (a folder watch, say),
// and what serves it: work that another part of the program learns of
// through a handle becomes network work of the pass that found it ready.
#pragma once

class CLoopWaiter {
public:
    virtual ~CLoopWaiter() = default;
    // The handle to wait on for reading, -1 for none. Read before every
    // wait, so it may change; a handle that is closed must be given up
    // (-1 or another) before the next wait.
    virtual int WaitHandle() = 0;
    // On the main loop thread, after a wait found the handle readable: takes
    // what it holds (a handle left readable wakes every wait at once).
    // Non-zero when that made work, so the next pass does not wait.
    virtual int OnHandleReady() = 0;
};
