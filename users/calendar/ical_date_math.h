// Calendar arithmetic of the calendar values: leap years, month lengths, days
// of the year and of the week, week numbers, the n-th weekday of a month and
// Julian days.
#pragma once

#include <cstdint>

struct CICalTime;

// The working record of the Julian-day routines.
struct JulianInstant {
    double julianDay = 0;
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    double hourValue = 0;
    double minuteValue = 0;
    double secondValue = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t weekday = 0;    // 0 Sunday .. 6 Saturday
    int32_t dayOfYear = 0;
};

// 1 for a leap year: up to 1752 every fourth year, after it the Gregorian rule.
int IsLeapYear(int64_t year);
// Days of month 1-12 in year; 0 for any other month.
int DaysInMonth(int64_t month, int64_t year);
// Days in year: 365 or 366.
int DaysInYear(int64_t year);
// Day of the year from 1, by the leap rule above.
int DayOfYear(const CICalTime& t);
// 1 Sunday .. 7 Saturday.
int DayOfWeek(const CICalTime& t);
// Day of the year of the Sunday that begins t's week (0 or negative in the
// first days of a year).
int StartDayOfYearOfWeek(const CICalTime& t);
// Weeks begin on Sunday; the partial week before the first Sunday is week 0.
int WeekNumber(const CICalTime& t);
// The same counted from 1.
int WeekNumberOneBased(const CICalTime& t);
// Moves t by whole weeks to week n (one-based); returns the week t was in.
int SetWeekNumber(CICalTime& t, int n);
// Day of t's month of the pos-th weekday dow (1 Sunday .. 7 Saturday); pos 0
// is taken as 1, a negative pos counts from the month's end. The result may
// lie outside the month when the month has no such day.
int NthWeekdayOfMonth(int dow, int pos, const CICalTime& t);
// The date-only value of day doy of year; days before 1 or after the year's
// end fall into the neighbouring years.
CICalTime TimeFromDayOfYear(int64_t doy, int64_t year);
// Fills the Julian day and weekday from the date and time (Gregorian from
// 15 October 1582, Julian before it).
void DateToJulianDay(JulianInstant& instant);
// Fills date, time, weekday and day of year from the Julian day; returns the year.
int32_t JulianDayToDate(JulianInstant& instant);

// Days from 1970-01-01 to the proleptic Gregorian date; month and day may lie
// outside their ranges and carry.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The proleptic Gregorian date of days since 1970-01-01.
void CivilFromDays(int64_t days, int64_t& year, int32_t& month, int32_t& day);
