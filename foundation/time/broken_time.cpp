// Broken-down times (std::tm) and their conversion to seconds since 1970.
#include "foundation/time/broken_time.h"
#include "foundation/foundation_result.h"

#include <climits>
#include <cstring>

namespace {

// Per thread: the record GmTm returns, as gmtime's own is.
thread_local std::tm threadRecord;

// C++ division rounds toward zero, which would break carries below zero. Here -1 by 60 gives -1,
// and FloorMod gives 59.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t FloorMod(int64_t a, int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

// Days from 1970-01-01 to the given Gregorian date (month 1-12), and back;
// exact for any year that fits the arithmetic, so huge carries need no walk.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Years are counted from March, so that a leap day comes last and does not shift the months
    // before it. January and February belong to the year before.
    year -= month <= 2;
    int64_t era = FloorDiv(year, 400);
    int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: April gives
    // 155 / 5 = 31.
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day)
{
    days += 719468;
    int64_t era = FloorDiv(days, 146097);
    int64_t dayOfEra = days - era * 146097;
    // The corrections take out leap days so that the last day of a leap year stays in it: day 1460
    // gives 1459 / 365 = 3, not 4.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t shifted = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = yearOfEra + era * 400 + (*month <= 2);
}

}  // namespace

std::tm* LocalTm(int64_t time)
{
    std::time_t t = static_cast<std::time_t>(time);
    // LocalTm and GmTm share this record, so a later call to either on the same thread overwrites
    // the earlier result.
    return localtime_r(&t, &threadRecord);
}

std::tm* GmTm(int64_t time)
{
    std::time_t t = static_cast<std::time_t>(time);
    return gmtime_r(&t, &threadRecord);
}

std::tm* GmTimeCopy(int64_t time, std::tm* record)
{
    std::time_t t = static_cast<std::time_t>(time);
    // On failure the record is zeroed, which leaves tm_mday at 0, not a real day of the month.
    if (!gmtime_r(&t, record))
        std::memset(record, 0, sizeof *record);
    return record;
}

// Normalizes record in place, carrying from seconds up to years, and returns the seconds since
// 1970 or kFoundationNotFound. The offsets change the returned value but not the record's fields.
int64_t TmToTime(std::tm* record, int64_t offsetSeconds, int64_t daylightSeconds)
{
    int64_t second = record->tm_sec;
    int64_t minute = record->tm_min + FloorDiv(second, 60);
    second = FloorMod(second, 60);
    int64_t hour = record->tm_hour + FloorDiv(minute, 60);
    minute = FloorMod(minute, 60);
    int64_t carriedDays = FloorDiv(hour, 24);
    hour = FloorMod(hour, 24);
    // Months carry into years both ways: tm_mon 13 is February of the next year, and -1 is
    // December of the year before.
    int64_t year = int64_t{record->tm_year} + 1900 + FloorDiv(record->tm_mon, 12);
    int64_t month = FloorMod(record->tm_mon, 12) + 1;

    // Counting from the first of the month lets tm_mday run over: January 32 becomes February 1,
    // and day 0 is the last day of the month before.
    int64_t days = DaysFromCivil(year, month, 1) + (int64_t{record->tm_mday} - 1) + carriedDays;
    int64_t day;
    CivilFromDays(days, &year, &month, &day);

    // A year that does not fit tm_year leaves the whole record as it was.
    if (year - 1900 >= INT_MIN && year - 1900 <= INT_MAX) {
        record->tm_sec = static_cast<int>(second);
        record->tm_min = static_cast<int>(minute);
        record->tm_hour = static_cast<int>(hour);
        record->tm_mday = static_cast<int>(day);
        record->tm_mon = static_cast<int>(month - 1);
        record->tm_year = static_cast<int>(year - 1900);
        record->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
        // Day 0, 1970-01-01, was a Thursday, hence the 4.
        record->tm_wday = static_cast<int>(FloorMod(days + 4, 7));
    }
    // Years this far out are far past the 32-bit range; stopping here keeps
    // the sums below clear of 64-bit overflow.
    if (year < 1970 || year > 1000000)
        return kFoundationNotFound;
    int64_t result = days * 86400 + hour * 3600 + minute * 60 + second;
    if (__builtin_add_overflow(result, offsetSeconds, &result))
        return kFoundationNotFound;
    if (record->tm_isdst > 0 && __builtin_sub_overflow(result, daylightSeconds, &result))
        return kFoundationNotFound;
    // The record has already been normalized when this range check fails.
    return result < 0 || result > INT32_MAX ? kFoundationNotFound : result;
}
