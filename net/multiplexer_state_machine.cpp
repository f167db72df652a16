/*
 * Hands each state to the owning connection's RunState and closes that connection on a time-out;
 * without a connection, states finish.
 */
#include "net/multiplexer_state_machine.h"

#include "net/multiplexer_connection.h"

int CMultiplexerStateMachine::HandleState(CState* state)
{
    return connection ? connection->RunState(state) : finishedState;
}

void CMultiplexerStateMachine::OnTimeout()
{
    if (connection)
        connection->Close();
}

void CMultiplexerStateMachine::Stop()
{
    clock = clockSource();
    running = 0;
    stateFlag = 0;
}
