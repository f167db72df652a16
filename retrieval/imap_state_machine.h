// The state machine of an IMAP session: one state per command, stepped by
// the client multiplexer. A state that outlives the time-out goes through
// the connection's OnTimeout, which tells an IDLE due for renewal from a
// server that stopped answering.
#pragma once

#include "net/multiplexer_state_machine.h"

class CIMAPConnection;

class CIMAPStateMachine : public CMultiplexerStateMachine {
public:
    CIMAPStateMachine(ClockSource clock, CIMAPConnection* owner);

    void OnTimeout() override;

private:
    CIMAPConnection* imap;
};
