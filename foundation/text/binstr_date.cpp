// Date and time appends of the counted string.
#include "foundation/text/binstr.h"
#include "foundation/time/date_text.h"

int32_t CBinStr::AppendTime(int64_t time, int local)
{
    // A time of 0 or less counts as not set and appends nothing.
    if (time <= 0)
        return length;
    return AppendTimeText(*this, time, local, 0);
}

int32_t CBinStr::SetTime(int64_t time, int local)
{
    // Checked before the text is cleared, so an unset time keeps the previous text; SetDate and
    // SetDateTime do the same.
    if (time <= 0)
        return length;
    Set(0, nullptr);
    return AppendTimeText(*this, time, local, 0);
}

int32_t CBinStr::AppendDate(int64_t time, int local)
{
    if (time <= 0)
        return length;
    return AppendDateText(*this, time, local);
}

int32_t CBinStr::SetDate(int64_t time, int local)
{
    if (time <= 0)
        return length;
    Set(0, nullptr);
    return AppendDateText(*this, time, local);
}

int32_t CBinStr::SetDateTime(int64_t time, int local, int withZone)
{
    if (time <= 0)
        return length;
    Set(0, nullptr);
    // The string was just emptied, so a length of 0 means no date was written, and the blank and
    // the time are left out too.
    if (AppendDateText(*this, time, local) == 0)
        return length;
    AppendChar(' ');
    return AppendTimeText(*this, time, local, withZone);
}
