// Reading FTP control-connection replies from the bytes received so far:
// whole replies (single or multi-line) and the port of a passive-mode reply.
#pragma once

#include "foundation/text/binstr.h"

class CFTPReply {
public:
    // Takes the first complete reply off the front of received: 1 with its
    // three-digit code and its whole text (every line, line ends kept);
    // 0 while the reply is incomplete. A reply is "ddd text" on one line,
    // or opens with "ddd-" and ends at the line beginning with the same
    // code and a blank. Lines before a reply that carry no code are dropped.
    static int Take(CStr& received, int* code, CStr& text);
    // The data port of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the
    // last two of six numbers, each 0..255. 0 when the text holds no such
    // port.
    static int PassivePort(const char* text);
};
