// Moments as the web interface shows them.
#include "webbase/shown_date.h"

#include <cstdio>
#include <ctime>

void AppendShownDate(CStr& out, int64_t time)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t when = static_cast<time_t>(time);
    struct tm utc {};
    struct tm local {};
    // Both conversions must succeed before either result is used, and the month check keeps the
    // index into kMonths within its twelve entries.
    if (time <= 0 || !gmtime_r(&when, &utc) || !localtime_r(&when, &local) || local.tm_mon < 0 || local.tm_mon > 11)
        return;
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char text[96];
    // tm_mon counts from 0 and tm_year from 1900, so 11 and 126 are written as "Dec" and 2026.
    std::snprintf(text, sizeof text, "<time datetime=\"%s\">%s %d, %d, %02d:%02d</time>", stamp, kMonths[local.tm_mon],
                  local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min);
    out.AppendSz(text);
}
