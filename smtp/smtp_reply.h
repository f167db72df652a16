// The grammar of SMTP replies, for every side that reads them (the relay's
// sessions, the server's own verdicts): a reply line's code, continuation,
// enhanced status code and text; the class of a code; and the first whole
// reply taken off the bytes received so far (one line, or "ddd-" lines
// ended by "ddd " or "ddd"), a line that does not begin with a reply code
// taken whole as no reply at all.
#pragma once

#include "foundation/text/binstr.h"

#include <string_view>

// What a reply's first digit says of the command it answers.
enum SMTPReplyClass : int {
    kSMTPReplyNone = 0,          // no reply code
    kSMTPReplyPositive = 2,      // done
    kSMTPReplyIntermediate = 3,  // go on (354, 334)
    kSMTPReplyTransient = 4,     // not now: the client may try again
    kSMTPReplyPermanent = 5,     // never
};

struct SMTPReplyLine {
    int code = -1;               // -1 when the line does not begin with three digits
    bool more = false;           // "ddd-": further lines of the reply follow
    std::string_view enhanced;   // "5.7.1" when the text begins with an enhanced status code, else empty
    std::string_view text;       // after the code, its separator and the enhanced code; no line end
};

// Reads one line (its line end may be there or not).
SMTPReplyLine ParseSMTPReplyLine(std::string_view line);
// The class of code: its first digit when that is 2 to 5, else kSMTPReplyNone.
SMTPReplyClass SMTPReplyClassOf(int code);

// Whether an EHLO reply (all its lines) announces the service extension
// keyword: a line after the first whose text begins with it as a word,
// ignoring case.
bool SMTPReplyAnnounces(std::string_view reply, std::string_view keyword);

// Takes the first whole reply off the front of received: true with its
// code and its text (every line, line ends kept); a first line without a
// three-digit code is taken alone with the code 0. False while the reply
// is incomplete (received unchanged).
bool TakeSMTPReply(CStr& received, int* code, CStr& text);
