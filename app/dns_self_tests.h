// The mail server's self-tests of the DNS resolver: MX look-ups for the
// recipients of the Error store, a replay of the resolver's trace log, and
// a repeated round of MX look-ups. Each writes one line per answer to out.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens the folder "emailerror" as "Error Store" and looks up the MX hosts
// of the domain of every recipient of every message, waiting 100 ms at a
// time while an answer is pending. Writes "<domain>: <host> <host> ..." or
// "<domain>: no MX entries (<code>)" per recipient. 0, or -1 when the folder
// does not exist.
int TestMXLookupErrors(std::FILE* out);

// Replays the trace log "logs/dnslookup.log" as it stood when called (the
// look-ups append to it): each line beginning "MX:", "TXT:", "SPF:" or "A:"
// is looked up again, waiting 100 ms at a time while the answer is pending,
// and "<line> = <answer>" or "<line> = error <code>" is written. Other lines
// are skipped. 0, or -1 when the log cannot be read.
int TestMXLookupLog(std::FILE* out);

// Looks up MX hosts count times, cycling through twenty well-known mail
// domains, with a 10 ms pause after each look-up; then writes per domain
// "<domain>: <n> answered, <n> pending, <n> failed". 0 (-1 for a count
// below 1).
inline constexpr int32_t kMXLookupRounds = 3000;
int TestMXLookupRepeat(int32_t count, std::FILE* out);
