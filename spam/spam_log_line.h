// The line of the spam log "SPAMList" for one spam verdict: comma-separated
// fields, read as one CSV record.
#pragma once

#include <cstdint>
#include <string>

class CEmail;

// The fields of a spam log line, in their order on the line.
struct SpamLogFields {
    std::string sender;     // envelope sender, unwrapped
    std::string subject;    // the Subject header, decoded (SpamLogSubject)
    std::string verdict;    // "Deleted", "Blocked" or "Marked"
    std::string reason;
    std::string reasonData;
    std::string match;      // the "match" meta value, "-" when none
    std::string recipient;  // the first envelope recipient
    int64_t date = 0;       // seconds since 1970
    int64_t size = 0;       // bytes
    std::string ip;         // the sender IP
    std::string from;       // the From address as written
    std::string id;         // the message's unique id
};

// The fields joined by ",", one line of UTF-8: a byte that belongs to no
// well-formed UTF-8 sequence, and every control or line-breaking character
// (CR and LF, the C1 controls such as NEL, the line and paragraph
// separators), which would split the record or start a forged one,
// becomes a blank. The subject is always between double quotes; any other
// field holding a comma or a double quote is quoted too; inside quotes a
// double quote is doubled.
std::string FormatSpamLogLine(const SpamLogFields& fields);

// The message's subject as the spam log shows it: unfolded, its encoded
// words decoded, in UTF-8. Subject bytes that are no UTF-8 are read in the
// charset the message declares (its Content-Type's, else that of its first
// part that names one), else as ISO-8859-1. Empty without a subject.
std::string SpamLogSubject(CEmail& email);
