/*
 * Forwards a state's time-out to the IMAP connection the machine was built with, if any.
 */
#include "retrieval/imap_state_machine.h"

#include "retrieval/imap_connection.h"

CIMAPStateMachine::CIMAPStateMachine(ClockSource clock, CIMAPConnection* owner)
    : CMultiplexerStateMachine(clock), imap(owner)
{
    connection = owner;
}

void CIMAPStateMachine::OnTimeout()
{
    if (imap)
        imap->OnTimeout();
}
