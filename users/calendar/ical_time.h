// The calendar date and date-time value: reading and writing its text forms,
// field arithmetic with carries, zone conversions, seconds since 1970, the
// bridge to CCalendarDate and the 5-byte binary form.
#pragma once

#include <cstdint>
#include <cstdio>

class CBinStr;
class CCalendarDate;
class CICalTimeZone;
struct CICalDuration;

// Bits of CICalTime::flags.
enum : uint8_t {
    kICalUtc = 1,        // the fields are UTC
    kICalDateOnly = 2,   // a date without time of day
    kICalDaylight = 4,   // daylight time was in force (set by a zone conversion)
};

struct CICalTime {
    int16_t year = 0;
    int8_t month = 0;
    int8_t day = 0;
    // Signed so that Adjust can carry negative intermediate values.
    int8_t hour = 0;
    int8_t minute = 0;
    int8_t second = 0;
    uint8_t flags = 0;
    CICalTimeZone* zone = nullptr;  // not owned; null for a floating time

    // Every field zero.
    void Clear() { *this = CICalTime(); }
    // True when the date and time fields are all zero (flags and zone aside).
    bool IsNull() const;
    // Not null and not exactly 1970-01-01 00:00:00.
    bool IsValid() const;
    bool IsDateOnly() const { return (flags & kICalDateOnly) != 0; }
    // Written with "Z": the zone is the UTC zone or the UTC bit is set.
    bool IsUtc() const;

    // Reads "YYYYMMDD", "YYYYMMDDTHHMMSS", either with "Z", or a value after
    // "TZID=UTC:". Numbers are stored without range checks, also when the
    // result is kCalendarMalformed. A null or empty text changes nothing.
    int Parse(const char* text);
    // Appends the date or date-time form and "Z" when UTC; returns 1.
    int Format(CBinStr& out) const;
    // Appends "TZID=" and the zone's id for a value in a zone other than UTC;
    // true when written.
    bool FormatZoneParameter(CBinStr& out) const;
    // The zone parameter and ":" when one was written, then Format.
    void FormatProperty(CBinStr& out) const;

    // Adds signed amounts and normalises every field; all four zero changes
    // nothing at all.
    void Adjust(int64_t days, int64_t hours, int64_t minutes, int64_t seconds);
    CICalTime Copy() const;
    // A duration of weeks alone moves by seven days a week.
    void AddDuration(const CICalDuration& duration);
    // Adds months with year carry; day and time stay.
    void AddMonths(int64_t n);

    // -1, 0, 1 with both taken in UTC; a date-only value is earlier than a
    // date-time of the same day.
    static int Compare(const CICalTime& a, const CICalTime& b);
    // The same, with a date-only value taken at its midnight.
    static int CompareAsDateTimes(const CICalTime& a, const CICalTime& b);

    // The same instant in another zone (date-only and floating values keep
    // their fields).
    void ConvertToZone(CICalTimeZone* target);
    // Shifts the wall-clock fields from one zone to another.
    void ConvertBetweenZones(CICalTimeZone* from, CICalTimeZone* to);
    void ConvertToUTC();

    // Seconds since 1970 (in 64 bits): 0 for the null value, kCalendarNoTime
    // before 1970 or for a month outside 1-12.
    int64_t ToTimeT(bool toUTC) const;
    // Builds from seconds since 1970: a date in UTC with dateOnly, else the
    // UTC fields labelled with zone (the UTC zone when none is given).
    void FromTimeT(int64_t t, bool dateOnly, CICalTimeZone* zoneToUse);
    // The UTC fields, flags kICalUtc, no zone.
    void FromUTCTimeT(int64_t t);
    // UTC fields with the UTC zone (flags kept), or local fields without a zone.
    void SetFromTimeT(int64_t t, bool utc);
    static CICalTime Now();
    static CICalTime Today();
    static CICalTime NowInZone(CICalTimeZone* zoneToUse);

    // Sets cal to this value, in GMT when UTC, else in the machine's zone.
    void ToCalendarDate(CCalendarDate& cal) const;
    // Takes cal's fields; flags become kICalUtc in GMT, else 0; zone kept.
    void FromCalendarDate(const CCalendarDate& cal);
    // Difference of year, month or day against cal; 0 for the same date.
    int CompareWithCalendarDate(const CCalendarDate& cal) const;

    // Binary form: 4-byte signed little-endian seconds since 1970, then the
    // flags byte. Write refuses (false, nothing written) a time the 4 bytes
    // cannot hold.
    bool Write(FILE* file) const;
    // Rebuilds the UTC fields of a non-negative time, keeps the flags read,
    // clears the zone; false when the file ends early.
    bool Read(FILE* file);
};
