// Calendar periods ("start/end" or "start/duration") and the value of an
// RDATE, which is either one time or a period.
#pragma once

#include "users/calendar/ical_duration.h"
#include "users/calendar/ical_time.h"

struct CICalPeriod {
    CICalTime start;
    CICalTime end;            // used when not null
    CICalDuration duration;   // used otherwise

    // Reads "start/end" or "start/duration"; a text without "/" sets nothing
    // and gives kCalendarOk. kCalendarMalformed for an empty text, a start
    // that cannot be read, or a second part that is neither a time nor a
    // non-zero duration.
    int Parse(const char* text);
};

struct CICalDateOrPeriod {
    CICalTime time;
    CICalPeriod period;

    // A single time when the text reads as one, else a period; kCalendarOk.
    int ParseTimeOrPeriod(const char* text);
};
