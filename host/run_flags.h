// The run flags of the service: stop requested, paused, finished, stop
// done, and the pause and continue that the control handler leaves for the
// main loop. Every flag is read and changed under the flags' own lock, so
// any thread may use them; none of the operations calls out while holding
// it.
#pragma once

#include "platform/critical_section.h"

class CRunFlags {
public:
    // The flags that a change of state reads together.
    struct State {
        int stopRequested = 0;
        int paused = 0;
        int stopDone = 0;
    };
    State Read();

    // Finished is 1 until the service body runs, and again after it ended.
    void SetFinished(int flag);
    int IsFinished();
    // 1 until a stop was requested.
    int IsNotStopped();
    void SetStopRequested();
    // Stop done: the stop has run to its end once.
    void SetStopDone();
    // Paused set; cleared together with a continue and a pause still
    // pending, which the continue that clears it does (or overtakes) as well.
    void SetPaused();
    void ClearPaused();
    int IsPaused();

    // A pause or a continue asked for on another thread, for the main loop.
    // A pause asked for while paused is dropped.
    void SetPendingPause();
    void SetPendingContinue();
    // Take the request: 1 when there was one.
    int TakePendingPause();
    int TakePendingContinue();

private:
    // The flag's value, read under the lock.
    int Get(const int& flag);
    // Sets the flag to value under the lock; the value it had.
    int Exchange(int& flag, int value);

    CCriticalSection lock;
    int stopRequested = 0;
    int paused = 0;
    int finished = 1;
    int stopDone = 0;
    int pendingPause = 0;
    int pendingContinue = 0;
};
