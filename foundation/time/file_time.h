// Windows file times: 100-nanosecond intervals since 1601-01-01 UTC, the form
// that archive and mail-store formats carry.
#pragma once

#include <cstdint>

// The file time of that second: (time + 11644473600) x 10,000,000. Times
// before 1601 give 0; times too large for 64 bits give the largest value.
void TimeToFileTime(int64_t time, uint64_t* fileTime);
// Seconds since 1970 (UTC) of a file time; 0 for a file time of 0, one before
// 1970, or one that Windows itself would refuse (2^63 and above).
int64_t FileTimeToTime(uint64_t fileTime);
