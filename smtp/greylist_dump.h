// The greylist's text dump, one line per entry, for people to read:
//   <a.b.c.d><local date and time><sender><recipient> <attempts> <passes>
// exactly as "192.0.2.1Tue, 15 Dec 2026 22:00:00<s@x.test><r@y.test> 2 0\n"
// (the address and the date run together; an entry without address shows
// 255.255.255.255, one without sender "<>").
#pragma once

#include "smtp/greylist_entry.h"

#include <string>

// Appends the line of entry to out.
void AppendGreylistDumpLine(std::string& out, const CGreylistEntry& entry);
