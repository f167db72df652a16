// A table of states stepped by its owner. The machine holds no thread and no
// timer: the owner calls Step whenever it wants the machine to advance and
// supplies each state's work through HandleState.
//
// A handler returns the id of the next state: its own id to stay, another id
// to move on, a negative value to go to the state's error-next state. A state
// that stays longer than the time-out (seconds since it was entered) is left
// for its error-next state after OnTimeout.
#pragma once

#include "foundation/time/clock_source.h"
#include "foundation/containers/extendible_list.h"
#include "foundation/system/state.h"

#include <cstdint>
#include <ctime>

// Results of Step and CheckTimeout.
enum : int {
    kStepIdle = -2,      // nothing to run: no states, parked, or no current state
    kStepMoved = 0,      // the handler moved to another state
    kStepTimedOut = 1,   // the state outlived the time-out and its error-next was entered
    kStepStayed = 2,     // the state stays, still within the time-out
};

// AddState result when the state could not be stored.
constexpr int kAddStateFailed = -3;

template <class TState>
class CStateMachine {
public:
    // Owners read and write these directly: they jump by setting current, park
    // the machine by clearing running, and restart the time-out by setting
    // entryTime while data still flows.
    int32_t clockCalls = 0;   // calls of Now since the clock was last read
    int32_t timeout = 60;     // seconds a state may stay
    time_t clock;             // cached current time
    int32_t running = 0;      // set by SetState
    time_t entryTime = 0;     // when the current state was entered
    int32_t current = -1;     // index of the current state; -1 = none
    CExtendibleList<TState> states;  // owning; a state's index is its id, gaps are null
    int32_t stateFlag = 0;    // for the owner; cleared whenever SetState enters a state
    ClockSource clockSource;

    explicit CStateMachine(ClockSource source = SystemSeconds)
        : clock(source()), clockSource(source)
    {
    }
    CStateMachine(const CStateMachine&) = delete;
    CStateMachine& operator=(const CStateMachine&) = delete;

    virtual ~CStateMachine() { states.DeleteAll(); }

    virtual int IsRunning() { return running; }
    virtual int HandleState(TState* state) = 0;
    virtual void OnTimeout() = 0;

    // Stores the state at index = its id and takes it over (the caller's
    // pointer is nulled). A state already at that index is replaced, not
    // deleted: some owners keep their state objects elsewhere. When the table
    // then holds exactly one entry, that entry becomes current.
    // Returns 0, or kAddStateFailed (the caller keeps the state) when the
    // table cannot grow or the state has no valid id.
    int AddState(TState** state)
    {
        if (!state || !*state || (*state)->id < 0)
            return kAddStateFailed;
        if (states.SetAt((*state)->id, *state) < 0)
            return kAddStateFailed;
        *state = nullptr;
        if (states.count == 1)
            current = 0;
        return 0;
    }

    // Enters a state (not validated) and starts the machine running.
    int SetState(int32_t index)
    {
        clock = entryTime = clockSource();
        current = index;
        running = 1;
        stateFlag = 0;
        return 0;
    }

    // The cached clock, read afresh on every 101st call, so that owners can
    // check rates at every byte count without a system call each time.
    time_t Now()
    {
        if (++clockCalls > 100) {
            clockCalls = 0;
            clock = clockSource();
        }
        return clock;
    }

    int Step()
    {
        if (states.count == 0 || !running)
            return kStepIdle;
        TState* state = states.GetAt(current);
        if (!state)
            return kStepIdle;
        time_t now = clockSource();
        int32_t stepped = current;
        int rc = HandleState(state);
        if (rc == stepped)
            return CheckTimeout(now);
        current = rc < 0 ? state->errorNext : rc;
        entryTime = now;
        return kStepMoved;
    }

    // now = -1 takes the cached clock; the clock takes now either way.
    int CheckTimeout(time_t now)
    {
        if (now == -1)
            now = clock;
        clock = now;
        if (now - entryTime <= timeout)
            return kStepStayed;
        return TimeOut(now);
    }

    // Ends the current state as one that outlived the time-out, whatever
    // its age: OnTimeout, then its error-next state. kStepTimedOut.
    int TimeOut(time_t now)
    {
        clock = now;
        OnTimeout();
        if (current < 0) {
            // Park outside the table so that the next Step has nothing to run.
            current = states.count;
        } else if (TState* state = states.GetAt(current)) {
            current = state->errorNext;
        }
        entryTime = now;
        return kStepTimedOut;
    }
};

extern template class CStateMachine<CState>;

// The machine of owners whose table of plain states is built once.
class CFixedStateMachine : public CStateMachine<CState> {
public:
    using CStateMachine<CState>::CStateMachine;
};
