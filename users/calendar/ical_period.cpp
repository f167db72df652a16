/*
 * Reads a period or an RDATE value by trying one form after the other, a time before a duration or
 * a whole period.
 */
#include "users/calendar/ical_period.h"

#include "users/calendar/calendar_result.h"

#include <string>

int CICalPeriod::Parse(const char* text)
{
    if (!text || !*text)
        return kCalendarMalformed;
    const std::string copy(text);
    const size_t slash = copy.find('/');
    if (slash == std::string::npos)
        return kCalendarOk;
    if (start.Parse(copy.substr(0, slash).c_str()) != kCalendarOk)
        return kCalendarMalformed;
    if (start.IsNull())
        return kCalendarOk;
    const std::string rest = copy.substr(slash + 1);
    CICalTime endTime = start;
    // The end starts as a copy of the start to inherit its zone and flags; the fields are zeroed
    // so that IsNull tells whether a time was read.
    endTime.year = endTime.month = endTime.day = endTime.hour = endTime.minute = endTime.second = 0;
    if (endTime.Parse(rest.c_str()) == kCalendarOk && !endTime.IsNull()) {
        end = endTime;
        return kCalendarOk;
    }
    CICalDuration length;
    if (length.Parse(rest.c_str()) != kCalendarOk || length.ToSeconds() == 0)
        return kCalendarMalformed;
    duration = length;
    return kCalendarOk;
}

int CICalDateOrPeriod::ParseTimeOrPeriod(const char* text)
{
    // The result is ignored and the null test decides, so time must be null beforehand.
    time.Parse(text);
    if (time.IsNull())
        period.Parse(text);
    return kCalendarOk;
}
