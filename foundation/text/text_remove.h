// Removing occurrences and marked spans from counted bytes in place. Both
// counted string families apply these to their own bytes.
//
// Each works on data[0 .. *length), writes a NUL after a shortened text and
// stores its new length.
#pragma once

#include <cstdint>

// Removes every case-insensitive occurrence of pattern. Returns the number removed.
int32_t RemoveAllNoCaseIn(char* data, int32_t* length, const char* pattern, int32_t patternLength);

// Finds the next span in data[from, size): the first start mark, the first
// end mark after it, and the span moved to the last start mark before that end
// mark. Case-insensitive searches use the given skip tables when both are
// non-null (built with BuildSkipTableNoCase), else a plain search. Returns 1
// with the span's first byte and the byte after its end mark, or 0.
int FindSpan(const char* data, int32_t size, int32_t from, int32_t startLength, const char* start,
             int32_t endLength, const char* end, int caseSensitive, const int32_t* startTable,
             const int32_t* endTable, int32_t* spanStart, int32_t* spanEnd);

// Removes every span from a start mark to the next end mark (the span starts
// at the last start mark before that end mark), or overwrites it with fill
// when fill is nonzero (the length then stays). Texts of 1024 bytes and more
// searched without case use skip tables built once per call. Returns the
// number of spans.
int32_t RemoveSpansIn(char* data, int32_t* length, int32_t startLength, const char* start,
                      int32_t endLength, const char* end, char fill, int caseSensitive);

// Removes every span from an open byte to the next close byte, both included;
// a second open byte inside a span leaves the earlier, unclosed part in the
// text. Returns the number of spans removed.
int32_t RemoveCharSpansIn(char* data, int32_t* length, char open, char close);
