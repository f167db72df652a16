// Day and month names (English, Norwegian and German), and the month lookup
// by (partial) name.
#pragma once

#include <cstdint>

// "Sun" to "Sat"; an eighth entry repeats "Sun" so that a day number of 7
// also reads as Sunday.
extern const char* const kDayAbbreviations[8];
// "Jan" to "Dec".
extern const char* const kMonthAbbreviations[12];
// "January" to "December".
extern const char* const kMonthNames[12];

// The same three tables of one language.
struct DateNameTables {
    const char* const* dayAbbreviations;    // 8 entries, Sunday first and last
    const char* const* monthAbbreviations;  // 12
    const char* const* monthNames;          // 12
};
// Norwegian, English and German, in this order (the German April is "Avr",
// "Avril", as mail written with those tables carries it).
extern const DateNameTables kDateNameLanguages[3];

// 1-12 for the first of the twelve entries of names, then of altNames, that
// the length bytes of text begin, compared without regard to ASCII case: a
// text matches every entry it is a prefix of ("J" is January, "Ju" June), and
// a text longer than an entry does not match it. 0 for an empty text or no
// match. Either table may be null.
int MonthFromName(int32_t length, const char* text, const char* const* names,
                  const char* const* altNames);
// The same for a zero-terminated text.
int MonthFromNameText(const char* text, const char* const* names, const char* const* altNames);
