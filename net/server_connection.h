// A connection of a listening server. Line protocols (SMTP, the
// administration commands) wait in their command state for a line ending
// with the terminator and are handed the command whose word starts it;
// protocols without commands (HTTP) pass every state to HandleState.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/system/state.h"
#include "net/multiplexer_connection.h"

#include <cstdint>
#include <vector>

class CServerConnection : public CMultiplexerConnection {
public:
    // The longest command text kept; a longer one is discarded unread.
    static constexpr int32_t kDefaultMaxCommandLength = 1048576;

    int32_t commandState;        // where a command line is awaited; -1 for none
    CStr terminator;             // ends a command line ("\r\n")
    int32_t endOfLine = 0;       // just after the terminator of the last line found: what the command was handed
    CStr unknownLine;            // what came when no command matched
    int32_t maxCommandLength = kDefaultMaxCommandLength;

    CServerConnection(int32_t commandStateId, const char* lineTerminator,
                      ClockSource clock = SystemSeconds);
    ~CServerConnection() override;

    // Adds a command state to the machine (which owns it) and to the
    // commands looked up by FindCommand. The caller's pointer is nulled.
    int AddCommandState(CCommandState** state);

    // The command reader: waits for a complete line in the command state
    // and dispatches it; hands any other state to HandleState. Reading
    // resumes after the command with what came behind its lines.
    int RunState(CState* state) override;
    // Drops everything received, the lines handed to a command with it.
    void ResetReceive() override;
    // Runs a matched command; the next state id.
    virtual int DispatchCommand(CCommandState* command) = 0;
    // Any state other than the command state; the next state id.
    virtual int HandleState(CState* state) = 0;
    // 1 and *found when a command's word starts line (ignoring case), else 0.
    virtual int FindCommand(const char* line, CCommandState** found);
    // The first command, in the order added, whose word starts line.
    CCommandState* FindCommand(const char* line) const;
    // The command state added with that id, or null.
    CCommandState* CommandState(int32_t id) const;

private:
    // Where the last terminator in the scan window starts; -1 when none.
    int32_t FindLastTerminator() const;
    // Applies the backspaces of the first lineLength bytes, closing the gap
    // they leave; the new line length.
    int32_t ApplyLineBackspaces(int32_t lineLength);

    std::vector<CCommandState*> commands;  // not owned
};
