// The text of a size with its unit, shared by the counted string families.
#pragma once

#include <cstdint>

class CBinStr;

// Room SizeText needs, NUL included.
constexpr int kSizeTextSize = 32;

// Writes value (in units of scale bytes) as "KB", "MB" or "GB" (unit compared
// exactly; anything else is "KB"), with one comma before the last three
// digits ("4,882KB"); below one whole unit, MB falls back to kilobytes, GB to
// megabytes and KB shows "1KB". A scale of 0 counts as 1. Returns the length.
int32_t SizeText(char (&out)[kSizeTextSize], uint64_t value, const char* unit, uint32_t scale);

// Appends SizeText of the value to text; returns the new length.
int32_t AppendSizeText(CBinStr& text, uint64_t value, const char* unit, uint32_t scale);

// Appends a size of bytes as a reader takes it in, the one form of the web
// interface's lists: below 1024 bytes the count ("1 byte", "243 bytes"),
// else in the largest unit of KB, MB, GB and TB that leaves at least 1,
// with one decimal below 10 ("1.4 KB", "9.9 MB") and whole above ("12 KB",
// "1023 KB"), each rounded to the nearest (1023.6 KB is "1.0 MB"). Returns
// the new length.
int32_t AppendReadableSize(CBinStr& text, uint64_t bytes);
