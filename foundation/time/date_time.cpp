// A time together with its local or UTC breakdown, and its text forms.
#include "foundation/time/date_time.h"

#include "foundation/text/binstr.h"
#include "foundation/time/date_names.h"
#include "foundation/time/date_parse.h"
#include "foundation/time/date_text.h"

#include <cstring>

namespace {

// Table index of a field, kept inside the table whatever the record holds.
int Index(int value, int size)
{
    // An index out of range falls back to the first name instead of reading past the table.
    return value >= 0 && value < size ? value : 0;
}

}  // namespace

CDateTime::CDateTime(int local)
{
    Set(std::time(nullptr), local);
}

CDateTime::CDateTime(int64_t time, int local)
{
    Set(time, local);
}

void CDateTime::Set(int64_t newTime, int local)
{
    time = newTime;
    // FormatTime and FormatDate turn this flag back into local and break time down afresh; the
    // other Format members print fields directly. Changing time or fields without Set therefore
    // makes the two groups disagree.
    utc = local ? 0 : 1;
    std::time_t t = static_cast<std::time_t>(newTime);
    // After a failed breakdown the fields hold defined zeros, which FormatISO8601 would print as
    // "1900-01-00T00:00:00".
    if (!(local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)))
        std::memset(&fields, 0, sizeof fields);
}

void CDateTime::SetFromText(const char* text, int local)
{
    // Both words give the present second, TODAY included; it is not cut back to midnight. A null
    // text skips the comparisons and goes to ParseDateString.
    if (text && (std::strcmp(text, "NOW") == 0 || std::strcmp(text, "TODAY") == 0))
        Set(std::time(nullptr), local);
    else
        Set(ParseDateString(text), local);
}

int32_t CDateTime::FormatTime(CBinStr& text, int withZone) const
{
    return AppendTimeText(text, time, utc ? 0 : 1, withZone);
}

int32_t CDateTime::FormatDate(CBinStr& text) const
{
    return AppendDateText(text, time, utc ? 0 : 1);
}

int32_t CDateTime::FormatRFC822(CBinStr& text) const
{
    return text.AppendFormat("%s, %02d %s %d %02d:%02d", kDayAbbreviations[Index(fields.tm_wday, 8)],
                             fields.tm_mday, kMonthAbbreviations[Index(fields.tm_mon, 12)],
                             fields.tm_year + 1900, fields.tm_hour, fields.tm_min);
}

int32_t CDateTime::FormatISO8601(CBinStr& text) const
{
    return text.AppendFormat("%d-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                             fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

int32_t CDateTime::FormatTime12(CBinStr& text) const
{
    // Hour 0 shows as 12 am, 12 as 12 pm and 19 as 7 pm.
    int hour = fields.tm_hour % 12 == 0 ? 12 : fields.tm_hour % 12;
    return text.AppendFormat(utc ? "%2d:%02d:%02d %s GMT" : "%2d:%02d:%02d %s", hour, fields.tm_min,
                             fields.tm_sec, fields.tm_hour < 12 ? "am" : "pm");
}
