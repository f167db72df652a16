// Result codes of the foundation layer, and the answers of its comparisons.
//
// The layer's convention:
// - An operation that answers only whether it worked answers kFoundationOk
//   (0) on success and kFoundationFailed (-1) on failure; the few failures a
//   caller treats apart have names of their own below.
// - An operation that answers a count, a length, a size, a position or an
//   index answers it as 0 or more, and kFoundationNotFound (-1) when there is
//   none (no such item, a text that is not a number, an unknown size).
// - A comparison answers kOrderBefore, kOrderSame or kOrderAfter (-1, 0, 1),
//   as the sign of strcmp and the sorts read them.
#pragma once

enum : int {
    kFoundationOk = 0,
    kFoundationFailed = -1,
    kFoundationNotFound = -1,
};

enum : int {
    kOrderBefore = -1,
    kOrderSame = 0,
    kOrderAfter = 1,
};
