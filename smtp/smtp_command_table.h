// The SMTP server session's tables: its states, its commands in the order
// they are looked up (with their replies and help texts), and the status
// label of each state.
#pragma once

#include "foundation/text/verb_table.h"

#include <cstdint>
#include <span>

struct SMTPStateEntry {
    int32_t id;
    int32_t next;
    int32_t errorNext;
    const char* name;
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
    // A command is named by the start of a line ("NOOPS" is NOOP), and so
    // is a HELP topic.
    static constexpr VerbMatch match = VerbMatch::Prefix;
};

// The states that are not commands.
std::span<const SMTPStateEntry> SMTPStates();
// The commands; a line is the first whose name starts it (ignoring case).
std::span<const SMTPCommandEntry> SMTPCommands();
// The status label of a state or command id ("Unknown" for the others).
const char* SMTPStatusLabel(int32_t id);

// HELP without a topic: the product name, twice, and its web address.
extern const char kSMTPGeneralHelp[];
extern const char kSMTPNoHelp[];
