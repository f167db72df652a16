// The greylist's text dump.
#include "smtp/greylist_dump.h"

#include "foundation/text/binstr.h"
#include "foundation/time/date_text.h"

#include <cstdio>

// Builds the line piece by piece at the end of out; the texts go in as stored, without escaping.
void AppendGreylistDumpLine(std::string& out, const CGreylistEntry& entry)
{
    char address[16];
    // The low byte comes first because ip keeps its first octet there: 0x010200C0 prints as
    // 192.0.2.1.
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", entry.ip & 0xFF, (entry.ip >> 8) & 0xFF,
                  (entry.ip >> 16) & 0xFF, entry.ip >> 24);
    out += address;
    CStr when;
    SetDateTime(when, entry.time, 1, 0);
    if (when.data)
        out.append(when.data, static_cast<size_t>(when.length));
    out += '<';
    out += entry.Sender();
    out += "><";
    out += entry.Recipient();
    char counts[32];
    std::snprintf(counts, sizeof counts, "> %u %u\n", entry.attempts, entry.passes);
    out += counts;
}
