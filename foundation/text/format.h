// The system's own printf-style formatter.
#pragma once

#include <cstdarg>
#include <cstdint>

// Formats into buffer (size bytes) and returns the length the whole output
// needs, NUL not counted, even when it was cut; -1 when size is 0 or less.
// The output fitted exactly when the result is below size.
//
// Conversions: d i u o x X p c s % (D O U mean ld lo lu); flags - 0 + blank #
// and the apostrophe (ignored); width and precision as digits or '*'; length
// modifiers h, l and ll. Every argument is one 32-bit word: l and ll are
// 32-bit too, and there is no floating-point or 64-bit conversion. Any other
// letter ("%f", "%I64d", "%n") is output as itself and consumes nothing, so
// callers format such values with snprintf first and pass the text with %s.
// args is not consumed: the function works on its own copy.
int32_t FormatBufV(char* buffer, int32_t size, const char* format, va_list args);
