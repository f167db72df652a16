// Hours of the week, one slot each.
#include "foundation/time/week_schedule.h"

#include "foundation/text/ascii_case.h"
#include "foundation/time/date_names.h"
#include "foundation/containers/sz_list.h"
#include "foundation/foundation_result.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The day of week 0-6 of a text's first three characters, -1 for none.
int DayOfText(const char* text)
{
    if (std::strlen(text) < 3)
        return kFoundationNotFound;
    for (int day = 0; day < 7; day++) {
        if (AsciiEqualNoCase(text, kDayAbbreviations[day], 3))
            return day;
    }
    return kFoundationNotFound;
}

// The decimal value of text, 0 when it holds none; strtol saturates on long
// digit runs instead of overflowing.
long HourOfText(const char* text)
{
    char* end;
    long hour = std::strtol(text, &end, 10);
    return end == text ? 0 : hour;
}

}  // namespace

int CWeekSchedule::Load(CSZList** list, int32_t value)
{
    std::memset(slots, 0, sizeof slots);
    if (!list || !*list)
        return 1;
    CSZList* texts = *list;
    for (int32_t i = 0; i < texts->count; i++) {
        const char* text = texts->items[i];
        if (!text)
            continue;
        int day = DayOfText(text);
        if (day < 0)
            continue;
        long hour = HourOfText(text + 3);
        if (hour >= 0 && hour <= 23)
            slots[day * 24 + hour] = value;
    }
    delete texts;
    *list = nullptr;
    return 1;
}

bool CWeekSchedule::Matches(int32_t value, int64_t time) const
{
    std::time_t t = time > 0 ? static_cast<std::time_t>(time) : std::time(nullptr);
    std::tm local;
    if (!localtime_r(&t, &local))
        return false;
    return slots[local.tm_wday * 24 + local.tm_hour] == value;
}
