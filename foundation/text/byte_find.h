// Exact byte searches with the edge rules of the string cutting code.
#pragma once

#include <cstdint>

// Unlike their namesakes in search.h, an empty pattern is found at the start
// of the data (by both).
namespace sys {
const char* MemFind(const char* data, int32_t length, const char* pattern, int32_t patternLength);
const char* MemFindLast(const char* data, int32_t length, const char* pattern, int32_t patternLength);
}  // namespace sys
