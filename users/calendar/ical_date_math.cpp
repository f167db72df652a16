/*
 * Does calendar arithmetic on plain dates. Weekday and week questions go through a Julian day
 * number, which DateToJulianDay derives from a date and JulianDayToDate turns back into a date
 * with its weekday and day of year. That pair changes from the Julian to the Gregorian calendar in
 * October 1582. DaysFromCivil and CivilFromDays are a separate pair that applies Gregorian rules
 * to all years, so the two must not be mixed for older dates.
 */
#include "users/calendar/ical_date_math.h"

#include "users/calendar/ical_time.h"

namespace {

const int kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Julian day and day of year of t's date at midnight.
JulianInstant MidnightInstant(const CICalTime& t)
{
    JulianInstant instant;
    instant.year = t.year;
    instant.month = t.month;
    instant.day = t.day;
    DateToJulianDay(instant);
    JulianDayToDate(instant);
    return instant;
}

}  // namespace

int IsLeapYear(int64_t year)
{
    if (year <= 1752)
        return year % 4 == 0 ? 1 : 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

int DaysInMonth(int64_t month, int64_t year)
{
    if (month < 1 || month > 12)
        return 0;
    return kDaysInMonth[month] + (month == 2 ? IsLeapYear(year) : 0);
}

int DaysInYear(int64_t year)
{
    return 365 + IsLeapYear(year);
}

int DayOfYear(const CICalTime& t)
{
    const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
    return t.day + kDaysBeforeMonth[IsLeapYear(t.year)][month - 1];
}

int DayOfWeek(const CICalTime& t)
{
    JulianInstant instant;
    instant.year = t.year;
    instant.month = t.month;
    instant.day = t.day;
    DateToJulianDay(instant);
    // weekday is 0 for Sunday, so the result runs from 1 (Sunday) to 7 (Saturday), the numbering
    // NthWeekdayOfMonth expects in dow.
    return instant.weekday + 1;
}

int StartDayOfYearOfWeek(const CICalTime& t)
{
    const JulianInstant instant = MidnightInstant(t);
    // The day of the year of the week's Sunday, which can be zero or negative in early January.
    // Monday 1 January 2024 gives 1 - 1 = 0, which TimeFromDayOfYear turns into 31 December 2023.
    return instant.dayOfYear - instant.weekday;
}

int WeekNumber(const CICalTime& t)
{
    const JulianInstant instant = MidnightInstant(t);
    return (instant.dayOfYear - instant.weekday) / 7;
}

int WeekNumberOneBased(const CICalTime& t)
{
    const JulianInstant instant = MidnightInstant(t);
    return (instant.dayOfYear - instant.weekday + 1) / 7 + 1;
}

// Moves t by whole weeks and returns the number it had before: from week 2, n = 5 asks Adjust for
// 21 days.
int SetWeekNumber(CICalTime& t, int n)
{
    const int current = WeekNumberOneBased(t);
    if (n != current)
        t.Adjust((n - current) * 7, 0, 0, 0);
    return current;
}

// The returned day is not checked against the month's length, so a fifth weekday may lie past its
// end. January 2024 begins on a Monday (2): the second Tuesday (dow 3) is 3 - 2 + 1 = 2, plus 7,
// so 9. Its last Friday (dow 6, pos -1) lies 5 days before the 31st, so 26.
int NthWeekdayOfMonth(int dow, int pos, const CICalTime& t)
{
    CICalTime probe = t;
    if (pos >= 0) {
        probe.day = 1;
        const int start = DayOfWeek(probe);
        if (pos == 0)
            pos = 1;
        int wd = dow - start + 1;
        if (wd <= 0)
            wd += 7;
        return wd + (pos - 1) * 7;
    }
    const int days = DaysInMonth(t.month, t.year);
    probe.day = static_cast<int8_t>(days);
    const int end = DayOfWeek(probe);
    int wd = end - dow;
    if (wd < 0)
        wd += 7;
    return days - wd + (pos + 1) * 7;
}

CICalTime TimeFromDayOfYear(int64_t doy, int64_t year)
{
    while (doy <= 0) {
        --year;
        doy += DaysInYear(year);
    }
    while (doy > DaysInYear(year)) {
        doy -= DaysInYear(year);
        ++year;
    }
    const int* row = kDaysBeforeMonth[IsLeapYear(year)];
    int month = 1;
    // Day 60 of 2024 stops at month 2, since 60 is not below 60, and gives 29 February.
    while (month < 12 && row[month] < doy)
        ++month;
    CICalTime t;
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<int8_t>(month);
    t.day = static_cast<int8_t>(doy - row[month - 1]);
    t.flags = kICalDateOnly;
    return t;
}

void DateToJulianDay(JulianInstant& instant)
{
    const double frac = instant.minute / 1440.0 + instant.hour / 24.0 + instant.second / 86400.0;
    const double gyr = instant.year + 0.01 * instant.month + 0.0001 * instant.day + 0.0001 * frac + 1e-9;
    int64_t y0 = instant.year;
    int64_t m0 = instant.month;
    if (instant.month <= 2) {
        y0 = instant.year - 1;
        m0 = instant.month + 12;
    }
    // The cast cuts toward zero, so negative years need the extra 0.75 to round down: y0 = -1
    // gives -366.
    int64_t jd = y0 < 0 ? static_cast<int64_t>(365.25 * y0 - 0.75) : static_cast<int64_t>(365.25 * y0);
    jd += static_cast<int64_t>(30.6001 * (m0 + 1)) + instant.day + 1720994;
    if (gyr >= 1582.1015) {
        const int64_t a = y0 / 100;
        jd += 2 - a + (a >> 2);
    }
    instant.julianDay = jd + frac + 0.5;
    instant.weekday = static_cast<int32_t>((static_cast<int64_t>(instant.julianDay + 0.5) + 1) % 7);
}

int32_t JulianDayToDate(JulianInstant& instant)
{
    const int64_t b = static_cast<int64_t>(instant.julianDay + 0.5);
    double frac = instant.julianDay + 0.5 - b + 1e-10;
    int64_t a = b;
    // 2299161 is the day number of 15 October 1582, the first Gregorian day; from there on the
    // skipped century leap days are put back before the date is split.
    if (b >= 2299161) {
        const int64_t alpha = static_cast<int64_t>((b - 1867216.25) * (1 / 36524.25));
        a = b + 1 + alpha - (alpha >> 2);
    }
    const int64_t kb = a + 1524;
    const int64_t kc = static_cast<int64_t>((kb - 122.1) * (1 / 365.25));
    const int64_t kd = static_cast<int64_t>(kc * 365.25);
    const int64_t ke = static_cast<int64_t>((kb - kd) * (1 / 30.6001));
    int32_t day = static_cast<int32_t>(kb - kd - static_cast<int64_t>(ke * 30.6001));
    const int32_t month = static_cast<int32_t>(ke > 13 ? ke - 13 : ke - 1);
    if (month == 2 && day > 28)
        day = 29;
    const int32_t year = static_cast<int32_t>(((month == 2 && day == 29 && ke == 3) || month > 2) ? kc - 4716 : kc - 4715);
    instant.year = year;
    instant.month = month;
    instant.day = day;
    instant.hourValue = frac * 24;
    instant.hour = static_cast<int32_t>(instant.hourValue);
    frac = (instant.hourValue - instant.hour) * 60;
    instant.minuteValue = frac;
    instant.minute = static_cast<int32_t>(frac);
    frac = (frac - instant.minute) * 60;
    instant.secondValue = frac;
    instant.second = static_cast<int32_t>(frac);
    instant.weekday = static_cast<int32_t>((b + 1) % 7);
    // The day of the year follows the same leap rule as DayOfYear, so that
    // week numbers stay right in century years.
    const int k = IsLeapYear(year) ? 1 : 2;
    // 1 March 2024 gives 91 - 1 + 1 - 30 = 61, as DayOfYear does.
    instant.dayOfYear = 275 * month / 9 - k * ((month + 9) / 12) + day - 30;
    return year;
}

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Brings any month into 1 to 12: 14 becomes February of the next year, 0 December of the year
    // before. day is simply added, so it may lie outside the month.
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    if (month <= 0) {
        month += 12;
        --year;
    }
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 makes 1 January 1970 day 0: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int32_t& month, int32_t& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // The three corrections take out the leap days, so the last day of a 400-year era, 146096,
    // gives year 399 and not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}
