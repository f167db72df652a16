// Result codes of the spam blocker's file and store operations.
//
// The convention in spam/: an operation that can fail answers one of these
// codes rather than a bool or a bare number. 0 is success; a positive code
// is a success that did nothing (there was nothing to do); a negative code
// is a failure, and the caller logs it or passes it on unchanged, never
// turning it back into a bool and then into a different number. A layer
// that adds a reason of its own (not yet due) adds a code here.
#pragma once

#include <cstdint>

enum : int32_t {
    kSpamOk = 0,
    kSpamNotDue = 1,        // nothing done: there is nothing to save, or it is not yet time
    kSpamUnchanged = 2,     // nothing written: nothing changed since the last save
    kSpamWriteFailed = -2,  // a file could not be written; the data stays marked changed
    kSpamUnknownFile = -3,  // a file whose name selects no kind
};
