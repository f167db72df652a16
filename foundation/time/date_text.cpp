// The fixed English texts of a date and a time of day.
#include "foundation/time/date_text.h"

#include "foundation/text/binstr.h"
#include "foundation/time/date_names.h"

#include <ctime>

namespace {

// On false the fields are not filled in, so callers must return before reading them.
bool BreakDown(int64_t time, int local, std::tm& fields)
{
    std::time_t t = static_cast<std::time_t>(time);
    return (local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)) != nullptr;
}

// Pads a single digit with one zero, 7 becoming "07". It expects a value of 0 or more: a negative
// one would get the zero in front of its minus sign.
int32_t AppendTwoDigits(CBinStr& text, long value)
{
    if (value < 10)
        text.AppendChar('0');
    return text.AppendLong(static_cast<int32_t>(value));
}

}  // namespace

int32_t AppendDateText(CBinStr& text, int64_t time, int local)
{
    std::tm fields;
    // Weekday and month index the name tables below, so both are checked before anything is
    // appended; a refusal leaves the text untouched.
    if (!BreakDown(time, local, fields) || fields.tm_wday < 0 || fields.tm_wday > 6 || fields.tm_mon < 0 ||
        fields.tm_mon > 11)
        return text.length;
    text.AppendRaw(3, kDayAbbreviations[fields.tm_wday]);
    text.AppendRaw(2, ", ");
    AppendTwoDigits(text, fields.tm_mday);
    text.AppendChar(' ');
    text.AppendRaw(3, kMonthAbbreviations[fields.tm_mon]);
    text.AppendChar(' ');
    // tm_year counts from 1900, so 103 gives 2003. Widening before the addition keeps a very
    // distant year from overflowing int.
    return text.AppendInt64(static_cast<int64_t>(fields.tm_year) + 1900);
}

int32_t AppendTimeText(CBinStr& text, int64_t time, int local, int withZone)
{
    std::tm fields;
    if (!BreakDown(time, local, fields))
        return text.length;
    AppendTwoDigits(text, fields.tm_hour);
    text.AppendChar(':');
    AppendTwoDigits(text, fields.tm_min);
    text.AppendChar(':');
    AppendTwoDigits(text, fields.tm_sec);
    // A UTC value ends here whatever withZone says.
    if (!local)
        return text.AppendRaw(4, " GMT");
    if (!withZone)
        return text.length;
    // The offset of this moment, not of today: a summer date read in winter
    // must still show its summer offset to name the right instant.
    long east = fields.tm_gmtoff / 60;
    text.AppendChar(' ');
    // The sign is written first and the offset then made positive, so that quotient and remainder
    // are both free of a minus: -210 minutes gives '-', then 210 / 60 = 3 and 210 % 60 = 30, hence
    // "-0330".
    text.AppendChar(east < 0 ? '-' : '+');
    if (east < 0)
        east = -east;
    AppendTwoDigits(text, east / 60);
    return AppendTwoDigits(text, east % 60);
}

int32_t AppendDate(CBinStr& text, int64_t time, int local)
{
    if (time <= 0)
        return text.length;
    return AppendDateText(text, time, local);
}

int32_t AppendTime(CBinStr& text, int64_t time, int local)
{
    if (time <= 0)
        return text.length;
    return AppendTimeText(text, time, local, 0);
}

int32_t SetDate(CBinStr& text, int64_t time, int local)
{
    if (time <= 0)
        return text.length;
    // Emptying comes after the check on time, so an unset time keeps the text that was there.
    text.Set(0, nullptr);
    return AppendDateText(text, time, local);
}

int32_t SetTime(CBinStr& text, int64_t time, int local)
{
    if (time <= 0)
        return text.length;
    text.Set(0, nullptr);
    return AppendTimeText(text, time, local, 0);
}

int32_t SetDateTime(CBinStr& text, int64_t time, int local, int withZone)
{
    if (time <= 0)
        return text.length;
    text.Set(0, nullptr);
    // The string was just emptied, so a length of 0 means that no date was written; the blank and
    // the time of day are then left out too.
    if (AppendDateText(text, time, local) == 0)
        return text.length;
    text.AppendChar(' ');
    return AppendTimeText(text, time, local, withZone);
}
