// The POP3 reply parser the client reads every server reply with: status
// lines ("+OK", "-ERR" or anything else), the size a RETR status line
// announces, the APOP timestamp of a greeting and the lines of a UIDL
// listing. Pure functions over received bytes; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct POP3Status {
    enum Kind : int {
        kIncomplete = 0,  // no CR LF yet
        kOk = 1,          // "+OK"
        kErr = 2,         // "-ERR"
        kOther = 3,       // a line that is neither
    };
    Kind kind = kIncomplete;
    std::string_view text;  // after "+OK " or "-ERR ", without the line end
    size_t length = 0;      // bytes of the line with its CR LF
};

// The status line at the front of data: complete once a CR LF arrived. The
// text starts 4 bytes into a "+OK" line and 5 into a "-ERR" line (or at the
// line end when the line is shorter).
POP3Status ReadPOP3Status(std::string_view data);

// The size a RETR status text announces: after leading blanks the digits,
// blanks, then the word "octets" or "byte(s)" (either case); kRetrievalNone when the
// word is another, the digits are missing or would overflow.
int64_t POP3AnnouncedSize(std::string_view text);

// The greeting's timestamp from its first "<" to its last ">" inclusive;
// empty when there is none.
std::string POP3APOPTimestamp(std::string_view greeting);

// The offset just behind the listing's end line ("." after CR LF) in data
// from position from (at least 2 bytes before the new data, so that a
// terminator split across receives is found); npos while it has not come.
size_t FindPOP3ListingEnd(std::string_view data, size_t from);

// The lines of a complete multi-line reply: everything up to the first
// CR LF (the status line) dropped, dots, CRs and LFs trimmed at both ends,
// the rest split at CR LF. Empty lines are kept out. At most maxLines + 1
// lines are made: more than maxLines says that the reply holds more.
std::vector<std::string> POP3ListingLines(std::string_view reply, size_t maxLines = SIZE_MAX);
