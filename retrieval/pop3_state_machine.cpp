/*
 * Builds the fixed state graph of a POP3 session and passes a state's time-out to the connection.
 * Each row gives a state and its successor on success; kPOP3End is the failure target of them all.
 * Operations such as STAT or RETR lead to kPOP3Placeholder, because their real successor depends
 * on the job, while STLS goes back to USER so that the login follows it.
 */
#include "retrieval/pop3_state_machine.h"

#include "foundation/system/state.h"
#include "retrieval/pop3_connection.h"
#include "retrieval/pop3_states.h"

CPOP3StateMachine::CPOP3StateMachine(ClockSource clock, CPOP3Connection* owner)
    : CMultiplexerStateMachine(clock), pop3(owner)
{
    struct Row {
        int32_t id;
        int32_t next;
    };
    static constexpr Row kRows[] = {
        {kPOP3Connect, kPOP3Connected}, {kPOP3Connected, kPOP3Greeting}, {kPOP3Greeting, kPOP3User},
        {kPOP3User, kPOP3Pass},         {kPOP3Pass, kPOP3Placeholder},   {kPOP3Stat, kPOP3Placeholder},
        {kPOP3Uidl, kPOP3UidlListing},  {kPOP3UidlListing, kPOP3Placeholder},
        {kPOP3Retr, kPOP3Placeholder},  {kPOP3Dele, kPOP3Placeholder},   {kPOP3Expire, kPOP3Placeholder},
        {kPOP3Loop, kPOP3Placeholder},  {kPOP3Quit, kPOP3Placeholder},   {kPOP3Stls, kPOP3User},
        {kPOP3NextOp, kPOP3NextOp},     {kPOP3Placeholder, kPOP3Placeholder}, {kPOP3End, kPOP3End},
    };
    for (const Row& row : kRows) {
        CState* state = new CState(row.id, row.next, kPOP3End, nullptr);
        // The machine keeps a state it accepts; a refused one still belongs to this loop and is
        // deleted here.
        if (AddState(&state) != 0)
            delete state;
    }
    connection = owner;
    startState = kPOP3Connect;
    finishedState = kPOP3End;
    failureState = kPOP3End;
}

void CPOP3StateMachine::OnTimeout()
{
    if (pop3)
        pop3->OnTimeout();
}
