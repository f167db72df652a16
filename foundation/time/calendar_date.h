// A date-time held in a Gregorian calendar with an explicit time zone (the
// machine's zone or GMT): field access, seconds since 1970, calendar spans
// and the default locale's month and day names.
#pragma once

#include <cstdint>
#include <memory>

class CSZBuf;
class CXSZList;
// The calendar itself lives in calendar_date.cpp so that this header stays
// free of the calendar library's headers.
class CGregorianCalendar;

// A span of calendar fields; Total counts months as 30 days and years as 365.
struct CDateSpan {
    int32_t days = 0;
    int32_t months = 0;
    int32_t years = 0;
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;

    int64_t TotalSeconds() const;
};

// The default locale's own layouts.
enum class CalendarStyle { ShortDate, ShortTime, ShortDateMediumTime };

class CCalendarDate {
public:
    uint8_t set = 0;               // the value holds a date
    mutable uint8_t modified = 0;  // fields were set since the time was last computed

    // All fields cleared, in the machine's zone; not set.
    CCalendarDate();
    // A set source is cloned (not modified); an unset one gives a cleared value.
    CCalendarDate(const CCalendarDate& other);
    CCalendarDate& operator=(const CCalendarDate&) = delete;
    virtual ~CCalendarDate();

    // Each marks the value set and modified. Month is 0-11; any other value
    // stores 0. Day is the day of the month, hour the hour of the day.
    void SetYear(int32_t year);
    void SetMonth(int32_t month);
    void SetDay(int32_t day);
    void SetHour(int32_t hour);
    void SetMinute(int32_t minute);
    void SetSecond(int32_t second);

    int32_t GetYear() const;
    // 0-11, or 12 when the calendar reports anything else.
    int32_t GetMonth() const;
    int32_t GetDay() const;
    int32_t GetHour() const;
    int32_t GetMinute() const;
    int32_t GetSecond() const;
    // The number of days in the value's month (28 to 31).
    int32_t GetDaysInMonth() const;

    bool IsGMT() const;
    // Keep the instant and show it in the machine's zone, in GMT, or in the
    // named zone ("America/New_York", "GMT"). False when the value was already in
    // that zone, or the name is not a known zone.
    bool ToLocalZone();
    bool ToGMT();
    bool ToZone(const char* zoneId);

    // Seconds since 1970 of the instant, whatever the zone; 0 without a
    // calendar. gmt is kept for callers and does not change the result.
    int64_t GetTime(bool gmt = true) const;
    // The span from other to this value, field by field from years down to
    // seconds.
    CDateSpan Diff(const CCalendarDate& other) const;
    // Today at 00:00:00 in the value's zone.
    void SetToToday();
    void AddSpan(const CDateSpan& span);
    void SubtractSpan(const CDateSpan& span);
    // Moves the date within its week to day (0 Sunday to 6 Saturday); the
    // week runs Monday to Sunday with mondayFirst, else Sunday to Saturday.
    void SetDayOfWeek(int32_t day, bool mondayFirst);
    // Replaces out with the value formatted by a date pattern ("yyyy-MM-dd",
    // "EEEE", ...) in the default locale, as ISO-8859-1. False without a
    // calendar.
    bool FormatPattern(CSZBuf& out, const char* pattern) const;
    // The same with one of the default locale's layouts.
    bool FormatStyle(CSZBuf& out, CalendarStyle style) const;

private:
    std::unique_ptr<CGregorianCalendar> calendar;

    void MarkSet();
    // Lets a modified calendar compute its time (validating the fields).
    void Recompute() const;
    int32_t Field(int field) const;
    void SetField(int field, int32_t value);
    void AddFields(const CDateSpan& span, int32_t sign);
};

// Appends the twelve month names of the default locale, January first
// (stand-alone full names).
void GetMonthNames(CXSZList& list);
// Appends the seven day names of the default locale, Sunday first.
void GetDayNames(CXSZList& list);
// Replaces out with the name of day (0 Sunday to 6 Saturday) in the default
// locale: full with full != 0, else abbreviated.
void FormatDayName(int32_t day, int full, CSZBuf& out);
// Appends the UTC form of time, "1970-01-01T00:00:00Z".
void FormatISOTimeUTC(int64_t time, CSZBuf& out);
