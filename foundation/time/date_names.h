// English day and month names, and the month lookup by (partial) name.
#pragma once

#include <cstdint>

// "Sun" to "Sat"; an eighth entry repeats "Sun" so that a day number of 7
// also reads as Sunday.
extern const char* const kDayAbbreviations[8];
// "Jan" to "Dec".
extern const char* const kMonthAbbreviations[12];
// "January" to "December".
extern const char* const kMonthNames[12];

// 1-12 for the first of the twelve entries of names, then of altNames, that
// the length bytes of text begin, compared without regard to ASCII case: a
// text matches every entry it is a prefix of ("J" is January, "Ju" June), and
// a text longer than an entry does not match it. 0 for an empty text or no
// match. Either table may be null.
int MonthFromName(int32_t length, const char* text, const char* const* names,
                  const char* const* altNames);
// The same for a zero-terminated text.
int MonthFromNameText(const char* text, const char* const* names, const char* const* altNames);
