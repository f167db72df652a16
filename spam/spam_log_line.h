// The line of the spam log "SPAMList" for one spam verdict: comma-separated
// fields, read as one CSV record.
#pragma once

#include <cstdint>
#include <string>

// The fields of a spam log line, in their order on the line.
struct SpamLogFields {
    std::string sender;     // envelope sender, unwrapped
    std::string subject;    // the Subject header as written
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

// The fields joined by ",". Every control character (a raw CR or LF among
// them, which would start a forged line) becomes a blank. The subject is
// always between double quotes; any other field holding a comma or a
// double quote is quoted too; inside quotes a double quote is doubled.
std::string FormatSpamLogLine(const SpamLogFields& fields);
