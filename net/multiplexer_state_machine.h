// The state machine of a multiplexer connection: every state is handed to
// the connection, and a state that outlives the time-out closes it.
#pragma once

#include "foundation/system/state_machine.h"

class CMultiplexerConnection;

class CMultiplexerStateMachine : public CFixedStateMachine {
public:
    int32_t startState = 0;     // connect state of client kinds
    int32_t finishedState = 0;
    int32_t failureState = 0;
    CMultiplexerConnection* connection = nullptr;  // the connection that owns the machine

    using CFixedStateMachine::CFixedStateMachine;

    int HandleState(CState* state) override;
    void OnTimeout() override;

    // Not running, clock read afresh, per-state flag cleared.
    void Stop();
};
