// The product's self-test of the message classes: the RTF reader and the
// TNEF reader over the messages of a test store.
#pragma once

#include <cstdio>

// Releases the network layer, converts "testrtf.rtf" (when present) with
// the RTF reader, then opens the folder "tnefstore" as "In Store" and for
// every message reads its body text in 128 KB pieces and reads its first
// attachment (at most 1 MB of it) as TNEF: subject, RTF body, body,
// location and attendees. Writes per message "<name>: <n> body bytes, TNEF
// subject '<subject>', location '<location>', <n> RTF bytes, <n> TNEF body
// bytes, <n> attendee bytes", or "<name>: <n> body bytes, no attachment".
// 0, or -1 when the folder does not exist.
int TestMessageClasses(std::FILE* out);
