// The state table of a POP3 session (pop3_states.h): connect, greeting,
// login, the job's operations and QUIT, every state failing to the end
// state. A state that outlives the time-out fails the session's job as
// a time-out before the connection closes.
#pragma once

#include "net/multiplexer_state_machine.h"

class CPOP3Connection;

class CPOP3StateMachine : public CMultiplexerStateMachine {
public:
    CPOP3StateMachine(ClockSource clock, CPOP3Connection* owner);

    // The connection's OnTimeout.
    void OnTimeout() override;

private:
    CPOP3Connection* pop3;  // not owned: the connection owns the machine
};
