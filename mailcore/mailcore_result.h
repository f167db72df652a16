// Result codes of the mail core's own steps that answer a number: the
// phrase lists and the censor, the groups, the Exchange integration and the
// archive client's local service (the antivirus, the rules and the user
// administration answer the codes of their folders' headers). An operation
// that answers only whether it worked answers kMailcoreOk (0) or
// kMailcoreFailed (-1); a look-up of an index, a position, a time or a
// process answers it as 0 or more, kMailcoreNotFound when there is none.
#pragma once

enum : int {
    kMailcoreOk = 0,
    kMailcoreFailed = -1,
    kMailcoreNotFound = -1,
};
