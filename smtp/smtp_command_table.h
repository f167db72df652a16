// The SMTP server session's tables: its states and its commands in the
// order they are looked up, each with its handler (smtp_cmd_*.h) and the
// commands with their replies and help texts, the transitions the session
// follows from each by the outcome of its handler, and the status label of
// each state.
#pragma once

#include "foundation/text/verb_table.h"

#include <cstdint>
#include <span>

// What a state's or command's handler says happened; SMTPNextState says
// which state follows.
enum class SMTPOutcome : int32_t {
    Ok,        // the entry's next
    Error,     // the entry's errorNext (also where a time-out leads)
    Answered,  // the handler replied itself: the next command is awaited
    Stay,      // the state is run again (a check, a lookup or more data awaited; a held command)
    Close,     // the session ends
    Unknown,   // the line is answered as an unknown command
    Check,     // MAIL: the sender checks of MAIL time run before the reply
    Verify,    // the end of the data: DKIM verification runs first
    HandOff,   // the message goes on to its end-of-data checks and the In store
};

class CSMTPSession;
struct SMTPCommandLine;
enum SMTPLineResult : int;

// A command's handler: runs the command of line (result: the grammar's
// reading of it) in session and says what happened.
using SMTPCommandHandler = SMTPOutcome (*)(CSMTPSession& session, const SMTPCommandLine& line,
                                           SMTPLineResult result);
// A step of a command after its line (a check awaited, the data received,
// the hand-off): what happened.
using SMTPStepHandler = SMTPOutcome (*)(CSMTPSession& session);

struct SMTPStateEntry {
    int32_t id;
    int32_t next;
    int32_t errorNext;
    const char* name;
    // Null for the connection's own states: the greeting, its refusals, the
    // end.
    SMTPStepHandler step;
};

// What a command takes after its name (smtp_command_line.h reads it).
enum class SMTPArgument {
    None,       // nothing is read
    Domain,     // HELO, EHLO: the client's name, the rest of the line trimmed
    Sender,     // MAIL: "FROM:" and a reverse path, then parameters
    Recipient,  // RCPT: "TO:" and a forward path, then parameters
    Address,    // VRFY: a path or a bare address
    Mechanism,  // AUTH: a mechanism's name, then an initial response
    Topic,      // HELP: a command's name
};

struct SMTPCommandEntry {
    int32_t id;
    const char* name;
    int32_t next;
    int32_t errorNext;
    SMTPArgument argument;
    const char* reply;  // empty for HELP, which has none
    const char* help;   // answered to "HELP <name>"
    SMTPCommandHandler run;
    // A command is named by the start of a line ("NOOPS" is NOOP), and so
    // is a HELP topic.
    static constexpr VerbMatch match = VerbMatch::Prefix;
};

// The states that are not commands.
std::span<const SMTPStateEntry> SMTPStates();
// The commands; a line is the first whose name starts it (ignoring case).
std::span<const SMTPCommandEntry> SMTPCommands();
// The entry of a state that is not a command, or null.
const SMTPStateEntry* FindSMTPState(int32_t id);
// The state that follows state or command from after outcome: Ok and
// Error by its entry; Stay is from itself; Answered is the command wait,
// Close the session's end; the named outcomes where the transitions say.
// An outcome that from has no transition for ends the session.
int32_t SMTPNextState(int32_t from, SMTPOutcome outcome);
// The status label of a state or command id ("Unknown" for the others).
const char* SMTPStatusLabel(int32_t id);

// HELP without a topic: the product name, twice, and its web address.
extern const char kSMTPGeneralHelp[];
extern const char kSMTPNoHelp[];
