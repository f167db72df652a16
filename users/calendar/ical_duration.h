// The calendar duration value ("P1W", "-PT15M", "P1DT2H"): reading, writing,
// its length in seconds and the span between two times.
#pragma once

#include <cstdint>

class CBinStr;
struct CICalTime;

struct CICalDuration {
    int negative = 0;   // 1: the duration points backwards
    int32_t days = 0;
    int32_t weeks = 0;
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;

    void Clear() { *this = CICalDuration(); }
    // Reads the text into the record without clearing it first; a null or
    // empty text changes nothing. kCalendarMalformed for a misplaced sign,
    // "P" or designator, a repeated field or weeks mixed with other fields;
    // the fields read before and after the fault are stored.
    int Parse(const char* text);
    // Appends "-", "P", weeks, days and the time part; a zero duration is "P".
    void Format(CBinStr& out) const;
    // Signed length in seconds.
    int64_t ToSeconds() const;
    // The span from a to b (both taken in UTC), broken into weeks, days,
    // hours, minutes and seconds; negative when b is before a.
    static CICalDuration Between(const CICalTime& a, const CICalTime& b);
    // Same fields, sign aside.
    bool Equals(const CICalDuration& other) const;
};
