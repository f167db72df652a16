// The end of a range of dates.
#include "foundation/time/date_range.h"

#include <ctime>

// The day is stepped in calendar fields, not by adding 86400 seconds.
int64_t DateRangeEnd(int64_t end, int local)
{
    if (end <= 0)
        return end;
    const time_t at = static_cast<time_t>(end);
    struct tm day {};
    if (!(local ? localtime_r(&at, &day) : gmtime_r(&at, &day)))
        return end;
    if (day.tm_hour != 0 || day.tm_min != 0 || day.tm_sec != 0)
        return end;
    day.tm_mday += 1;
    // mktime then decides for itself whether summer time holds at the next midnight, so a local
    // day of 23 or 25 hours ends correctly.
    day.tm_isdst = -1;
    const time_t next = local ? mktime(&day) : timegm(&day);
    // A failed conversion gives -1, which is not after at.
    return next > at ? static_cast<int64_t>(next) - 1 : end;
}
