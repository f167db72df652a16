/*
 * Reads command lines for a connection. In the command state RunState collects input until a
 * terminator is there, applies backspaces, looks up the first word and runs the match through
 * DispatchCommand; other states go to HandleState. The lines handed over stay at the front of
 * receive, with endOfLine marking their end, until RunState is next in the command state with
 * receiving off and cuts them away.
 */
#include "net/server_connection.h"

#include "foundation/text/text_shape.h"
#include "net/net_result.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

CServerConnection::CServerConnection(int32_t commandStateId, const char* lineTerminator,
                                     ClockSource clock)
    : CMultiplexerConnection(clock), commandState(commandStateId), terminator(lineTerminator)
{
}

CServerConnection::~CServerConnection() = default;

// AddState gets a pointer variable of its own, so command is still at hand for the lookup list
// afterwards. On failure the caller's pointer is left as it was.
int CServerConnection::AddCommandState(CCommandState** state)
{
    if (!state || !*state)
        return kAddStateFailed;
    CCommandState* command = *state;
    CState* added = command;
    int rc = AddState(&added);
    if (rc != 0)
        return rc;
    *state = nullptr;
    commands.push_back(command);
    return 0;
}

CCommandState* CServerConnection::FindCommand(const char* line) const
{
    for (CCommandState* command : commands) {
        const CStr& word = command->keyword;
        // Only the keyword's length is compared and the first match wins, so a keyword that begins
        // another one must be added after it, and an empty keyword, which matches any line, last.
        if (word.length == 0 || strncasecmp(line, word.data, word.length) == 0)
            return command;
    }
    return nullptr;
}

CCommandState* CServerConnection::CommandState(int32_t id) const
{
    for (CCommandState* command : commands)
        if (command->id == id)
            return command;
    return nullptr;
}

int CServerConnection::FindCommand(const char* line, CCommandState** found)
{
    *found = FindCommand(line);
    return *found ? 1 : 0;
}

void CServerConnection::ResetReceive()
{
    CMultiplexerConnection::ResetReceive();
    endOfLine = 0;
}

int32_t CServerConnection::FindLastTerminator() const
{
    int32_t size = terminator.length;
    if (size <= 0)
        return kNetNotFound;
    for (int32_t at = receive.length - size; at >= scanOffset; --at) {
        if (std::memcmp(receive.data + at, terminator.data, size) == 0)
            return at;
    }
    return kNetNotFound;
}

// The terminator's first byte is put back before the move so that it travels intact. For "HELPX",
// one backspace and CR LF, lineLength is 6 and kept 4: the terminator moves down 2 bytes and
// receive.length goes from 8 to 6.
int32_t CServerConnection::ApplyLineBackspaces(int32_t lineLength)
{
    char saved = receive.data[lineLength];
    int32_t kept = ApplyBackspaces(lineLength, receive.data);
    receive.data[lineLength] = saved;
    int32_t removed = lineLength - kept;
    if (removed > 0) {
        std::memmove(receive.data + kept, receive.data + lineLength, receive.length - lineLength);
        receive.length -= removed;
        receive.data[receive.length] = 0;
    }
    return kept;
}

int CServerConnection::RunState(CState* state)
{
    if (!state)
        return machine->finishedState;
    if (state->id != commandState)
        return HandleState(state);
    if (!receiving) {
        // The lines handed to the last command are done with; input that
        // came behind them in the same read is the next command's.
        const int32_t taken = std::min(endOfLine, receive.length);
        receive.Mid(taken, receive.length - taken);
        endOfLine = 0;
        SetReceiving(1);
        SetSending(0);
    }
    // Checked before the terminator is looked for, so complete lines in an overlong buffer are
    // dropped too. With receiving off, the next pass goes through the block above and turns it on
    // again.
    if (receive.length >= maxCommandLength) {
        // Nobody sends a command this long: drop it and wait afresh.
        ResetReceive();
        SetReceiving(0);
        SetSending(0);
        return commandState;
    }
    if (receive.length == 0)
        return commandState;
    int32_t at = FindLastTerminator();
    if (at < 0) {
        SetReceiving(1);
        SetSending(0);
        return commandState;
    }
    // Pipelined lines are taken together up to the last terminator; the
    // command's handler splits them.
    at = ApplyLineBackspaces(at);
    endOfLine = at + terminator.length;
    char first = receive.data[at];
    // A zero ends the text at the last terminator for the lookup; the byte is restored because the
    // handler gets the lines with their terminators.
    receive.data[at] = 0;
    CCommandState* command = nullptr;
    FindCommand(receive.data, &command);
    receive.data[at] = first;
    if (command)
        return DispatchCommand(command);
    unknownLine.Set(receive.length, receive.data);
    SetReceiving(0);
    return state->errorNext;
}
