/*
 * Holds the constant tables that drive an SMTP session, with the lookups over them. A handler
 * returns an SMTPOutcome, and SMTPNextState combines it with the current id to choose the next id.
 * Ok and Error use the targets in the id's own row; Stay, Answered and Close have fixed rules; the
 * remaining outcomes go through kTransitions. States and commands are passed as the same kind of
 * id, so one lookup serves both. The tables are constexpr and need no locking or setup.
 */
#include "smtp/smtp_command_table.h"

#include "smtp/smtp_cmd_auth.h"
#include "smtp/smtp_cmd_data.h"
#include "smtp/smtp_cmd_helo.h"
#include "smtp/smtp_cmd_help.h"
#include "smtp/smtp_cmd_mail.h"
#include "smtp/smtp_cmd_noop.h"
#include "smtp/smtp_cmd_quit.h"
#include "smtp/smtp_cmd_rcpt.h"
#include "smtp/smtp_cmd_rset.h"
#include "smtp/smtp_cmd_starttls.h"
#include "smtp/smtp_states.h"

namespace {

// Each row gives the id, the next state after Ok, the next state after Error, a name and a
// handler, which may be null. Multi-step commands continue here: MAIL's checks lead through
// SMTP_MAILFROMCHECK to SMTP_MAILFROMACCEPT, so the message is created only once the checks end
// with Ok. SMTP_SERVERFINISHED leads to SMTP_AWAITFURTHER, which leads to itself, so neither Ok
// nor Error returns from there to waiting for commands.
constexpr SMTPStateEntry kStates[] = {
    {SMTP_CONNECT, SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, "CONNECT", nullptr},
    {SMTP_STARTTLS, SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, "STARTTLS", SMTPCmdStartTLSBegin},
    {SMTP_AUTHSTEP, SMTP_WAITCOMMAND, SMTP_WAITCOMMAND, "SMTP_AUTHSTEP", SMTPCmdAuthStep},
    {SMTP_WAITCOMMAND, SMTP_WAITCOMMAND, SMTP_SENDCOMMANDUNKNOWN, "SMTP_WAITCOMMAND", nullptr},
    {SMTP_MAILFROMACCEPT, SMTP_WAITCOMMAND, SMTP_SENDCOMMANDUSAGE, "SMTP_MAILFROMACCEPT", SMTPCmdMailAccept},
    {SMTP_MAILFROMCHECK, SMTP_MAILFROMACCEPT, SMTP_SENDCOMMANDUSAGE, "SMTP_MAILFROMCHECK", SMTPCmdMailCheck},
    {SMTP_DATACOMMAND, SMTP_WAITCOMMAND, SMTP_WAITCOMMAND, "SMTP_DATACOMMAND", SMTPCmdDataReceive},
    {SMTP_SENDERID_WAIT, SMTP_WAITCOMMAND, SMTP_WAITCOMMAND, "SMTP_SENDERID_WAIT", nullptr},
    {SMTP_SENDERID_CHECKKEY, SMTP_WAITCOMMAND, SMTP_WAITCOMMAND, "SMTP_SENDERID_CHECKKEY", SMTPCmdDataDKIM},
    {SMTP_PROCESS_DATA, SMTP_WAITCOMMAND, SMTP_WAITCOMMAND, "SMTP_PROCESS_DATA", SMTPCmdDataHandOff},
    {SMTP_SENDBADSEQUENCE, SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, "SMTP_SENDBADSEQUENCE", nullptr},
    {SMTP_SENDCOMMANDUNKNOWN, SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, "SMTP_SENDCOMMANDUNKNOWN", nullptr},
    {SMTP_SENDCOMMANDUSAGE, SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, "SMTP_SENDCOMMANDUSAGE", nullptr},
    {SMTP_SENDNOSENDER, SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, "SMTP_SENDNOSENDER", nullptr},
    {SMTP_SENDBADHELO, SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, "SMTP_SENDBADHELO", nullptr},
    {SMTP_SERVERFINISHED, SMTP_AWAITFURTHER, SMTP_AWAITFURTHER, "SMTP_SERVERFINISHED", nullptr},
    {SMTP_AWAITFURTHER, SMTP_AWAITFURTHER, SMTP_AWAITFURTHER, "SMTP_AWAITFURTHER", nullptr},
};

// The first row whose name starts the line wins, so a new verb that begins with an existing one
// must stand before it. Some replies are printf formats, and their placeholders must match what
// the handler passes: RCPT and VRFY share CheckRecipient, which supplies one string. In EHLO's
// reply the second %s follows the code 250 directly, so its text must bring the separator. In the
// help texts "214-" marks a line with more to come and "214 " the last one; a client would wait or
// stop early if these were mixed up.
constexpr SMTPCommandEntry kCommands[] = {
    {SMTP_HELO, "HELO", SMTP_WAITCOMMAND, SMTP_SENDBADHELO, SMTPArgument::Domain, "250 %s\r\n",
     "214-Usage:  HELO domain\r\n214-\r\n214-HELO announces the domain name of the sending host.  This is\r\n"
     "214 required at the start of every SMTP session.  See also EHLO.\r\n",
     SMTPCmdHelo},
    {SMTP_EHLO, "EHLO", SMTP_WAITCOMMAND, SMTP_SENDBADHELO, SMTPArgument::Domain, "250-%s\r\n250-HELP\r\n250-8BITMIME\r\n250%sSIZE %ld\r\n",
     "214-Usage:  EHLO domain\r\n214-\r\n214-The extended HELO command is used to determine which SMTP\r\n"
     "214-extensions are supported by the receiver.  The EHLO command\r\n"
     "214-can be used in place of HELO when extended SMTP functions\r\n214-are desired.\r\n214-\r\n"
     "214 Reference: RFC 1651 \"SMTP Service Extensions\"\r\n",
     SMTPCmdEhlo},
    {SMTP_AUTH, "AUTH", SMTP_AUTHSTEP, SMTP_SENDCOMMANDUSAGE, SMTPArgument::Mechanism, "334 %s\r\n",
     "214-Usage:  AUTH mechanism\r\n214-\r\n214-Requests to use the specified authentication mechanism\r\n214 \r\n",
     SMTPCmdAuth},
    {SMTP_MAIL, "MAIL", SMTP_WAITCOMMAND, SMTP_SENDCOMMANDUSAGE, SMTPArgument::Sender, "250 Sender <%s> Ok\r\n",
     "214-Usage:  MAIL FROM:<sender>\r\n214-\r\n214-Tells the receiver who the sender of the message is.  Any error\r\n"
     "214 messages will be sent to this address.\r\n",
     SMTPCmdMail},
    {SMTP_RCPT, "RCPT", SMTP_WAITCOMMAND, SMTP_SENDNOSENDER, SMTPArgument::Recipient, "250 Recipient <%s> Ok\r\n",
     "214-Usage:  RCPT TO:<recipient>\r\n214-\r\n214-Tells the receiver to deliver the message to <recipient>.  May be\r\n"
     "214 repeated any number of times for multiple recipients.\r\n",
     SMTPCmdRcpt},
    {SMTP_DATA, "DATA", SMTP_DATACOMMAND, SMTP_SENDBADSEQUENCE, SMTPArgument::None, "354 Ok Send data ending with <CRLF>.<CRLF>\r\n",
     "214-Usage:  DATA\r\n214-\r\n214-The DATA command is used to transfer the message body.  Lines\r\n"
     "214 are read until a line consisting of a single \".\" is encountered.\r\n",
     SMTPCmdData},
    {SMTP_RSET, "RSET", SMTP_WAITCOMMAND, SMTP_SENDCOMMANDUSAGE, SMTPArgument::None, "250 Ok resetting state\r\n",
     "214-Usage:  RSET\r\n214-\r\n214-RSET resets the state of the receiver.  An implicit RSET is per-\r\n"
     "214 formed after every DATA command.\r\n",
     SMTPCmdRset},
    {SMTP_VRFY, "VRFY", SMTP_WAITCOMMAND, SMTP_SENDCOMMANDUSAGE, SMTPArgument::Address, "250 Recipient <%s> Ok\r\n",
     "214-Usage:  VRFY <address>\r\n214-\r\n214-Verify that a message sent to <address> will be delivered.  If the\r\n"
     "214-address does not refer to a local account, the message may still\r\n214 be accepted and forwarded.\r\n",
     SMTPCmdVrfy},
    {SMTP_NOOP, "NOOP", SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, SMTPArgument::None, "250 Ok\r\n",
     "214-Usage:  NOOP\r\n214-\r\n214-Do nothing (NO OPeration).  This can be used to check if the\r\n"
     "214 receiver is still listening for commands.\r\n",
     SMTPCmdNoop},
    {SMTP_HELP, "HELP", SMTP_WAITCOMMAND, SMTP_SENDCOMMANDUSAGE, SMTPArgument::Topic, "",
     "214-Usage:  HELP [command]\r\n214-\r\n214-Without an argument, the HELP command lists all of the supported\r\n"
     "214-SMTP commands.  If a command is specified, then help about that\r\n214 specific command is given.\r\n",
     SMTPCmdHelp},
    {SMTP_QUIT, "QUIT", SMTP_SERVERFINISHED, SMTP_SERVERFINISHED, SMTPArgument::None, "ESMTP server closing connection\r\n",
     "214-Usage:  QUIT\r\n214-\r\n214-QUIT tells the receiver to stop expecting transaction requests\r\n"
     "214 from the sender, and to close the connection.\r\n",
     SMTPCmdQuit},
    {SMTP_EXPN, "EXPN", SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, SMTPArgument::None, "502 Command is locally disabled\r\n",
     "214-Usage:  EXPN <address>\r\n214-\r\n214 EXPN lists the actual recipients of a message sent to <address>.\r\n",
     SMTPCmdNoop},
    {SMTP_SIZE, "SIZE", SMTP_WAITCOMMAND, SMTP_SERVERFINISHED, SMTPArgument::None, "500 Command Unknown 'SIZE'\r\n",
     "214-Usage:  MAIL FROM:<sender> SIZE=sss\r\n214-\r\n214-EHLO reply:  SIZE [nnn]\r\n214-\r\n"
     "214-The SIZE extension is used to inform the receiver of the size of\r\n"
     "214-a message prior to sending it.  The EHLO reply tells the sender\r\n"
     "214-the maximum message size that the receiver is willing to accept.\r\n214-\r\n"
     "214-Reference:  RFC 1653 \"SMTP Service Extension for Message\r\n"
     "214                       Size Declaration\"\r\n",
     SMTPCmdNoop},
    {SMTP_STARTTLSCOMMAND, "STARTTLS", SMTP_STARTTLS, SMTP_SERVERFINISHED, SMTPArgument::None, "220 Begin TLS\r\n",
     "214-Usage: STARTTLS\r\n214 \r\n",
     SMTPCmdStartTLS},
};

// The transitions of the named outcomes (SMTPNextState has the others).
struct Transition {
    // A command or a state: SMTP_MAIL is a command, SMTP_DATACOMMAND a state.
    int32_t from;
    SMTPOutcome outcome;
    int32_t to;
};

// A pair of id and outcome missing here ends the session, so a handler that starts returning
// another named outcome needs a row. After the data is received, Verify goes through
// SMTP_SENDERID_CHECKKEY before SMTP_PROCESS_DATA, while HandOff goes there directly. The last row
// leads back to its own state, so the hand-off can take more than one pass.
constexpr Transition kTransitions[] = {
    {SMTP_MAIL, SMTPOutcome::Check, SMTP_MAILFROMCHECK},
    {SMTP_MAIL, SMTPOutcome::Unknown, SMTP_SENDCOMMANDUNKNOWN},
    {SMTP_RCPT, SMTPOutcome::Unknown, SMTP_SENDCOMMANDUNKNOWN},
    {SMTP_DATACOMMAND, SMTPOutcome::Verify, SMTP_SENDERID_CHECKKEY},
    {SMTP_DATACOMMAND, SMTPOutcome::HandOff, SMTP_PROCESS_DATA},
    {SMTP_SENDERID_CHECKKEY, SMTPOutcome::HandOff, SMTP_PROCESS_DATA},
    {SMTP_PROCESS_DATA, SMTPOutcome::HandOff, SMTP_PROCESS_DATA},
};

// Text for showing where a session stands, kept apart from the names in kStates; the id may be a
// state or a command.
struct StatusLabel {
    int32_t id;
    const char* label;
};

// Not every id has a label: SMTP_WAITCOMMAND and SMTP_AUTHSTEP, for instance, are left out and
// come back as "Unknown".
constexpr StatusLabel kLabels[] = {
    {SMTP_CONNECT, "Connecting"}, {SMTP_GREETING, "Greeting"},     {SMTP_HELO, "HELO"},
    {SMTP_STARTTLS, "STARTTLS"},  {SMTP_EHLO, "EHLO"},             {SMTP_AUTH, "AUTH"},
    {SMTP_MAIL, "MAILFROM"},      {SMTP_MAILFROMACCEPT, "MAILFROMACCEPT"},
    {SMTP_MAILFROMCHECK, "MAILFROMCHECK"},                         {SMTP_RCPT, "RCPTTO"},
    {SMTP_PROCESS_DATA, "DATA.."}, {SMTP_DATA, "DATA"},            {SMTP_DATACOMMAND, "DATA..."},
    {SMTP_RSET, "RSET"},          {SMTP_HELP, "HELP"},             {SMTP_VRFY, "VRFY"},
    {SMTP_NOOP, "NOOP"},          {SMTP_EXPN, "EXPN"},             {SMTP_QUIT, "QUIT"},
    {SMTP_SENDERID_WAIT, "DKIM AWAIT DATA"},                       {SMTP_SENDERID_CHECKKEY, "DKIM"},
};

}  // namespace

// A printf format that takes three strings in this order: the system's name, the server's name and
// where to read more. Any change to the placeholders must be matched where the text is formatted.
const char kSMTPGeneralHelp[] =
    "214-This SMTP server is a part of the %s E-mail system.  For\r\n"
    "214-information about %s server, please see %s\r\n214-\r\n"
    "214-      Supported commands:\r\n214-\r\n"
    "214-           EHLO     HELO     MAIL     RCPT     DATA\r\n"
    "214-           VRFY     RSET     NOOP     QUIT\r\n214-\r\n"
    "214-      SMTP Extensions supported through EHLO:\r\n214-\r\n"
    "214-           EXPN     HELP     SIZE     AUTH\r\n214-\r\n"
    "214-For more information about a listed topic, use \"HELP <topic>\"\r\n"
    "214 Please report mail-related problems to Postmaster at this site.\r\n";

// Complete as it stands, with no placeholder; "214 " makes it a one-line reply.
const char kSMTPNoHelp[] = "214 No help is currently available for that command.\r\n";

std::span<const SMTPStateEntry> SMTPStates()
{
    // The span views a static array, so it stays valid for the whole run and the caller owns
    // nothing.
    return kStates;
}

// Searches the states only, so a command id such as SMTP_MAIL gives null and the caller must test
// for it.
const SMTPStateEntry* FindSMTPState(int32_t id)
{
    for (const SMTPStateEntry& entry : kStates) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

std::span<const SMTPCommandEntry> SMTPCommands()
{
    // In table order, which FindSMTPCommand depends on when it takes the first match.
    return kCommands;
}

// Gives the id to run after from has ended with outcome. For example SMTP_MAIL with Check gives
// SMTP_MAILFROMCHECK, whose Ok gives SMTP_MAILFROMACCEPT, whose Ok gives SMTP_WAITCOMMAND. RCPT
// before MAIL returns Error and so gives SMTP_SENDNOSENDER.
int32_t SMTPNextState(int32_t from, SMTPOutcome outcome)
{
    switch (outcome) {
    case SMTPOutcome::Ok:
    case SMTPOutcome::Error:
        // States are searched before commands; an id must be in only one of the two tables, or its
        // command row would not be reached.
        for (const SMTPStateEntry& entry : kStates) {
            if (entry.id == from)
                return outcome == SMTPOutcome::Ok ? entry.next : entry.errorNext;
        }
        for (const SMTPCommandEntry& entry : kCommands) {
            if (entry.id == from)
                return outcome == SMTPOutcome::Ok ? entry.next : entry.errorNext;
        }
        // An id in neither table finishes the session rather than leaving it without a next state.
        return SMTP_SERVERFINISHED;
    case SMTPOutcome::Stay:
        // The same id runs again on the next pass, which is how a RCPT held by the probe guard is
        // retried.
        return from;
    case SMTPOutcome::Answered:
        // The handler has already replied, so the row's error state is bypassed: a refused
        // recipient does not go on to SMTP_SENDNOSENDER.
        return SMTP_WAITCOMMAND;
    case SMTPOutcome::Close:
        return SMTP_SERVERFINISHED;
    default:
        // Only the named outcomes, such as Check, Unknown, Verify and HandOff, get here.
        for (const Transition& transition : kTransitions) {
            if (transition.from == from && transition.outcome == outcome)
                return transition.to;
        }
        return SMTP_SERVERFINISHED;
    }
}

// The result is never null and points to static text, so it can be printed directly and must not
// be freed.
const char* SMTPStatusLabel(int32_t id)
{
    for (const StatusLabel& entry : kLabels) {
        if (entry.id == id)
            return entry.label;
    }
    return "Unknown";
}
