// The grammar of an SMTP command line, read once where it enters: its verb
// (the first command of the table whose name starts the line, ignoring
// case, so "NOOPS" is NOOP) and the argument as the verb's table entry
// says (smtp_command_table.h): a domain, a path with its parameters, a
// mechanism, a help topic.
#pragma once

#include "message/mail_address.h"
#include "smtp/smtp_command_table.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum SMTPLineResult : int {
    kSMTPLineOk = 0,
    kSMTPLineUnknown = 1,    // no command's name starts the line
    kSMTPLineTooLong = 2,    // longer than the limit (nothing else is read)
    kSMTPLineNoPath = 3,     // MAIL without "FROM:", RCPT without "TO:"
    kSMTPLineBadDomain = 4,  // HELO or EHLO with a name of other characters than letters, digits and ".-[]_"
    kSMTPLineBadPath = 5,    // MAIL or RCPT with a path that opens "<" and never closes it
};

// An ESMTP parameter of MAIL or RCPT: "KEYWORD=value", or a bare keyword
// with an empty value.
struct SMTPParameter {
    std::string keyword;  // as received
    std::string value;
};

struct SMTPCommandLine {
    const SMTPCommandEntry* command = nullptr;  // null for kSMTPLineUnknown and kSMTPLineTooLong
    std::string text;      // the line, without its CR LF
    std::string argument;  // what follows the command's name, as received
    // MAIL, RCPT, VRFY: the path's address (PathAddress) as an address
    // value, its text as received, no more checked; null for the null
    // sender (nullPath).
    CMailAddress path;
    bool nullPath = false;  // MAIL FROM:<>, "< >" or nothing at all
    // MAIL, RCPT: the words after the path.
    std::vector<SMTPParameter> parameters;
    // HELO, EHLO: the name (also for kSMTPLineBadDomain); AUTH: the
    // mechanism's name; HELP: the topic ("" for none).
    std::string word;
    // AUTH: where the mechanism's name ends in text; what follows is the
    // initial response.
    size_t wordEnd = 0;

    // The value of the last parameter named keyword (ignoring case, as
    // parameter names are); null when there is none.
    const std::string* Parameter(std::string_view keyword) const;
    // MAIL's SIZE=: the digits its value starts with, 0 when there are none
    // or no SIZE parameter; a number too large for the type is the largest.
    int64_t DeclaredSize() const;
};

// The command whose name starts line (ignoring case; up to a NUL), or null.
const SMTPCommandEntry* FindSMTPCommand(const char* line);

// The limit on a line that starts with start: limit, or for AUTH (whose
// initial response may be long) kAuthLineFactor times it.
int32_t SMTPLineLimit(std::string_view start, int32_t limit);

// Reads line (without its CR LF) into out; a line longer than maxLength is
// kSMTPLineTooLong. out.command and out.text are set for every other result.
SMTPLineResult ParseSMTPCommandLine(std::string_view line, size_t maxLength, SMTPCommandLine& out);
