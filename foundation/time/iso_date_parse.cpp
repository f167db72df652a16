// The ISO 8601 date-time reader.
#include "foundation/text/ascii_case.h"
#include "foundation/time/broken_time.h"
#include "foundation/time/date_parse.h"

#include <ctime>

namespace {

// Up to two digits at *p, moving past them; 0 when there are none.
int TakeUpToTwoDigits(const char** p)
{
    int value = 0;
    for (int n = 0; n < 2 && AsciiIsDigit(**p); n++, (*p)++)
        value = value * 10 + (**p - '0');
    return value;
}

// Exactly two digits at *p, moving past them; false when they are not there.
bool TakeTwoDigits(const char** p, int* value)
{
    if (!AsciiIsDigit((*p)[0]) || !AsciiIsDigit((*p)[1]))
        return false;
    *value = ((*p)[0] - '0') * 10 + ((*p)[1] - '0');
    *p += 2;
    return true;
}

}  // namespace

int64_t ParseISODateTime(const char* text)
{
    if (!text || !*text)
        return 0;
    const char* p = text;
    int year = 0;
    int yearDigits = 0;
    for (; yearDigits < 4 && AsciiIsDigit(*p); yearDigits++, p++)
        year = year * 10 + (*p - '0');
    if (yearDigits < 4 && *p != '-')
        return 0;
    if (year < 100)
        year += 2000;

    int month;
    int day;
    if (*p == '-')
        p++;
    if (!TakeTwoDigits(&p, &month))
        return 0;
    if (*p == '-')
        p++;
    if (!TakeTwoDigits(&p, &day) || *p != 'T')
        return 0;
    p++;

    int hour = TakeUpToTwoDigits(&p);
    if (*p == ':')
        p++;
    int minute = TakeUpToTwoDigits(&p);
    if (*p == ':')
        p++;
    int second = TakeUpToTwoDigits(&p);
    // Fractions of a second do not change the whole second.
    if (*p == '.' || *p == ',') {
        for (p++; AsciiIsDigit(*p); p++) {
        }
    }

    int zoneHours = 0;
    int zoneMinutes = 0;
    if (*p == '+' || *p == '-') {
        int sign = *p++ == '-' ? -1 : 1;
        zoneHours = TakeUpToTwoDigits(&p);
        if (*p == ':')
            p++;
        zoneMinutes = TakeUpToTwoDigits(&p);
        zoneHours *= sign;
        zoneMinutes *= sign;
    }

    std::tm fields{};
    fields.tm_sec = second;
    fields.tm_min = minute - zoneMinutes;
    fields.tm_hour = hour - zoneHours;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    int64_t result = TmToTime(&fields, 0, 0);
    return result < 0 ? 0 : result;
}
