// Re-wrapping of long text lines for plain-text templates.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>

// Replaces text by its lines (split at CR and LF, empty lines dropped), each
// ending with CR LF. A line longer than width is cut at blanks, TABs and '>'
// into lines of at most width characters; the blanks and TABs at a cut go, a
// word of width characters or more is cut into pieces of width. Returns 1
// when no line had to be cut, 0 otherwise.
int RewrapText(CStr& text, int32_t width);
