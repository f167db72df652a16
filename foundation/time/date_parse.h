// Reading dates and times of day written by people, mail programs and
// configuration files.
#pragma once

#include <cstdint>

// Free-form date and time ("Thu, 17 Jun 03 19:03:00 GMT", "2003/06/17 19:03",
// "US 05/06/2003", "19:03:00, Thu 06/17/03 -0530") to seconds since 1970.
// A text without zone is UTC. Numeric dates are read day first, or month
// first in a US time zone or after the prefix "US", unless the numbers only
// fit one way. 0 when the text cannot be read or the time falls outside
// 1970 to January 2038.
int64_t ParseDateString(const char* text);

// YYYY[-]MM[-]DDThh[:]mm[:]ss with an optional fraction and an optional zone
// ("Z", "+hh:mm", "-hhmm"); no zone is UTC. 0 when the text is not of that
// form (a date without 'T' and time is refused) or the time falls outside
// 1970 to January 2038.
int64_t ParseISODateTime(const char* text);

// Seconds since midnight of "14:30", "14.30", "2h30", "2:30 pm", "12 am";
// 0 for an empty text; parts that are not numbers count as 0.
int32_t ParseTimeOfDay(const char* text);
