// Result codes of the spam blocker's file and store operations.
//
// The convention in spam/:
// - An operation that can fail answers one of these codes rather than a
//   bool or a bare number. 0 is success; a positive code is a success that
//   did nothing (there was nothing to do); a negative code is a failure, and
//   the caller logs it or passes it on unchanged, never turning it back into
//   a bool and then into a different number. A layer that adds a reason of
//   its own (not yet due) adds a code here.
// - An operation that answers a count, a position, an index or a byte
//   answers it as 0 or more, and kSpamNotFound when there is none, or
//   kSpamFailed when it could not be worked out.
// - A check that answers whether it matched keeps its bool.
// Each function's contract, at its declaration, names the codes it answers.
// scripts/check-result-codes fails on a bare negative return in spam/.
#pragma once

#include <cstdint>

enum : int32_t {
    kSpamOk = 0,
    kSpamNotDue = 1,        // nothing done: there is nothing to save, or it is not yet time
    kSpamUnchanged = 2,     // nothing written: nothing changed since the last save
    kSpamWriteFailed = -2,  // a file could not be written; the data stays marked changed
    kSpamUnknownFile = -3,  // a file whose name selects no kind
    kSpamFailed = -1,       // a file or text could not be opened, read or parsed
    kSpamNotFound = -1,     // a position, index, byte or count answer: there is none
};
