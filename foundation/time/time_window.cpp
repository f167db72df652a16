// A daily window of local time.
#include "foundation/time/time_window.h"

#include <ctime>

bool CTimeWindow::Contains(int64_t time) const
{
    if (start == 0 && end == 0)
        return true;
    std::time_t t = static_cast<std::time_t>(time);
    std::tm local;
    if (!localtime_r(&t, &local))
        return false;
    int32_t secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // The comparison is strict, so without the exception a start of 0 would shut out midnight
    // itself.
    bool afterStart = start == 0 || secondOfDay > start;
    bool beforeEnd = end != 0 && secondOfDay < end;
    // For 22:00 to 06:00, 23:00 passes afterStart, while noon fails both tests.
    return start < end ? afterStart && beforeEnd : afterStart || beforeEnd;
}
