// The one rule every search by a range of dates follows for the range's end.
#pragma once

#include <cstdint>

// The last moment a date range ending at end takes in: an end at the very
// start of a day (a date given without a time of day) stands for that whole
// day, so the range ends at the day's last second; any other end, and an
// open end (0 or less), is returned as it is. local != 0 reads the day in
// the server's local time (dates picked in the web interface), else in UTC
// (dates read by ParseDateString, which takes a text without zone as UTC).
int64_t DateRangeEnd(int64_t end, int local);
