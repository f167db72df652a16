/*
 * Reads and writes the text of a date and time, moves it by an amount, shifts it between zones,
 * compares it and converts it to and from seconds since 1970. The broken-down fields carry the
 * value, while flags and zone say how to read them; zone shifts and durations go through Adjust,
 * which does the carrying. Comparison and ToTimeT work on copies, so their operands keep their
 * zone. Date-only values are not shifted by zones.
 */
#include "users/calendar/ical_time.h"

#include "foundation/text/binstr.h"
#include "foundation/time/broken_time.h"
#include "foundation/time/calendar_date.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_date_math.h"
#include "users/calendar/ical_duration.h"
#include "users/calendar/ical_time_zone.h"
#include "foundation/foundation_result.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <strings.h>

namespace {

// Floor division and remainder, so that negative amounts borrow.
void CarryInto(int64_t& value, int64_t& carry, int64_t unit)
{
    carry = value / unit;
    value %= unit;
    // Division truncates toward zero, so -30 with unit 60 first gives carry 0 and value -30, then
    // becomes value 30 and carry -1.
    if (value < 0) {
        value += unit;
        --carry;
    }
}

void StoreFields(CICalTime& t, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second)
{
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<int8_t>(month);
    t.day = static_cast<int8_t>(day);
    t.hour = static_cast<int8_t>(hour);
    t.minute = static_cast<int8_t>(minute);
    t.second = static_cast<int8_t>(second);
}

// The zone a value's fields are in: UTC when the UTC bit is set.
CICalTimeZone* SourceZone(const CICalTime& t)
{
    // ConvertBetweenZones leaves UTC values with the bit set and a null zone, so the bit is tested
    // first. Null means a time without a zone.
    return (t.flags & kICalUtc) ? UtcZone() : t.zone;
}

void SetUtcFields(CICalTime& t, int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Times before 1970 borrow a day: -1 becomes day -1 and 86399 seconds, that is 1969-12-31
    // 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    CivilFromDays(days, year, month, day);
    StoreFields(t, year, month, day, rest / 3600, rest / 60 % 60, rest % 60);
}

int CompareTimes(const CICalTime& a, const CICalTime& b, bool dateOnlyFirst)
{
    CICalTime x = a;
    CICalTime y = b;
    // A value without a zone is not shifted and takes part with its fields read as UTC.
    x.ConvertToZone(UtcZone());
    y.ConvertToZone(UtcZone());
    // A month needs less than 16 and a day less than 32, so the packed numbers sort like the
    // dates: 2024-03-05 gives 1036389.
    const int64_t dateA = (static_cast<int64_t>(x.year) * 16 + x.month) * 32 + x.day;
    const int64_t dateB = (static_cast<int64_t>(y.year) * 16 + y.month) * 32 + y.day;
    if (dateA != dateB)
        return dateA > dateB ? kOrderAfter : kOrderBefore;
    if (x.IsDateOnly() && y.IsDateOnly())
        return kOrderSame;
    // At most one side is date-only here; it sorts before every time of that day, midnight
    // included.
    if (dateOnlyFirst) {
        if (y.IsDateOnly())
            return kOrderAfter;
        if (x.IsDateOnly())
            return kOrderBefore;
    }
    const int32_t timeA = x.IsDateOnly() ? 0 : (x.hour * 60 + x.minute) * 60 + x.second;
    const int32_t timeB = y.IsDateOnly() ? 0 : (y.hour * 60 + y.minute) * 60 + y.second;
    if (timeA != timeB)
        return timeA > timeB ? kOrderAfter : kOrderBefore;
    return kOrderSame;
}

}  // namespace

bool CICalTime::IsNull() const
{
    return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0;
}

bool CICalTime::IsValid() const
{
    if (IsNull())
        return false;
    // The start of 1970 is what a count of 0 turns into, so it is treated as no time.
    return !(year == 1970 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0);
}

bool CICalTime::IsUtc() const
{
    return (flags & kICalUtc) != 0 || (zone && zone == UtcZone());
}

int CICalTime::Parse(const char* text)
{
    // Empty text succeeds and changes nothing, so callers such as CICalPeriod also test IsNull.
    if (!text || !*text)
        return kCalendarOk;
    const size_t length = std::strlen(text);
    switch (length) {
    case 15:
        // Zone and UTC bit are kept, so a time without Z stays in the zone set before the call, as
        // for the end of a CICalPeriod.
        flags &= ~kICalDateOnly;
        break;
    case 16:
        if (text[15] != 'Z')
            return kCalendarMalformed;
        flags |= kICalUtc;
        flags &= ~kICalDateOnly;
        zone = UtcZone();
        break;
    case 9:
        if (text[8] != 'Z')
            return kCalendarMalformed;
        flags |= kICalUtc;
        zone = UtcZone();
        break;
    case 8:
        flags |= kICalDateOnly;
        break;
    default:
        // A text of any other length must start with TZID=UTC, in upper or lower case; other zone
        // names are refused before a field changes.
        if (strncasecmp(text, "TZID=", 5) != 0 || strncasecmp(text + 5, "UTC", 3) != 0)
            return kCalendarMalformed;
        text += 8;
        while (*text == ':' || *text == ';')
            ++text;
        flags &= ~kICalDateOnly;
        flags |= kICalUtc;
        zone = UtcZone();
        break;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int result = kCalendarOk;
    if (flags & kICalDateOnly) {
        const int n = std::sscanf(text, "%04d%02d%02d", &y, &mo, &d);
        if (n < 3)
            result = kCalendarMalformed;
    } else {
        char separator = 0;
        const int n = std::sscanf(text, "%04d%02d%02d%c%02d%02d%02d", &y, &mo, &d, &separator, &h, &mi, &s);
        if (n < 7 || separator != 'T')
            result = kCalendarMalformed;
    }
    // Also runs after a failed scan: the fields read so far are stored and the others become 0.
    StoreFields(*this, y, mo, d, h, mi, s);
    return result;
}

int CICalTime::Format(CBinStr& out) const
{
    if (IsDateOnly())
        out.AppendFormat("%04ld%02ld%02ld", static_cast<long>(year), static_cast<long>(month), static_cast<long>(day));
    else
        out.AppendFormat("%04ld%02ld%02ldT%02ld%02ld%02ld", static_cast<long>(year), static_cast<long>(month),
                         static_cast<long>(day), static_cast<long>(hour), static_cast<long>(minute),
                         static_cast<long>(second));
    if (IsUtc())
        out.AppendChar('Z');
    return 1;
}

bool CICalTime::FormatZoneParameter(CBinStr& out) const
{
    // UTC is shown by the Z that Format appends, so it gets no parameter.
    if (!zone || zone == UtcZone() || !*zone->Tzid())
        return false;
    out.AppendSz("TZID=");
    out.AppendSz(zone->Tzid());
    return true;
}

void CICalTime::FormatProperty(CBinStr& out) const
{
    if (FormatZoneParameter(out))
        out.AppendChar(':');
    Format(out);
}

// Works on the clock fields alone and does not look at the zone. Carries run from seconds up to
// days; when all amounts are 0 the fields are not normalised either.
void CICalTime::Adjust(int64_t days, int64_t hours, int64_t minutes, int64_t seconds)
{
    if (days == 0 && hours == 0 && minutes == 0 && seconds == 0)
        return;
    int64_t carry = 0;
    int64_t s = second + seconds;
    CarryInto(s, carry, 60);
    int64_t mi = minute + minutes + carry;
    CarryInto(mi, carry, 60);
    int64_t h = hour + hours + carry;
    CarryInto(h, carry, 24);
    int64_t y = year;
    int64_t mo = month;
    // The month must lie within 1 to 12 before the loops below, because DaysInMonth gives 0 for
    // any other: 14 becomes month 2 of the next year, 0 becomes 12 of the year before.
    if (mo >= 13) {
        const int64_t years = (mo - 1) / 12;
        y += years;
        mo -= years * 12;
    } else if (mo <= 0) {
        const int64_t years = mo / 12 - 1;
        y += years;
        mo -= years * 12;
    }
    int64_t d = day + days + carry;
    // Whole years first (the twelve months from mo on hold the February of
    // this year or of the next), then single months.
    while (d > 400) {
        // For 2024-01-10 plus 400 days, d is 410; taking off 366 leaves 44 in January 2025, which
        // the month loop turns into 13 February.
        const int64_t span = DaysInYear(mo <= 2 ? y : y + 1);
        d -= span;
        ++y;
    }
    while (d < -400) {
        const int64_t span = DaysInYear(mo <= 2 ? y - 1 : y);
        d += span;
        --y;
    }
    while (d > DaysInMonth(mo, y)) {
        d -= DaysInMonth(mo, y);
        if (++mo > 12) {
            mo = 1;
            ++y;
        }
    }
    while (d <= 0) {
        // The month steps back first, as its length is what gets added: 2024-03-01 less one day
        // has d 0, moves to February and gets 29.
        if (--mo < 1) {
            mo = 12;
            --y;
        }
        d += DaysInMonth(mo, y);
    }
    StoreFields(*this, y, mo, d, h, mi, s);
}

CICalTime CICalTime::Copy() const
{
    return *this;
}

// Days and hours move the clock fields, so P1D keeps the time of day even across a daylight
// change.
void CICalTime::AddDuration(const CICalDuration& duration)
{
    const int64_t days = static_cast<int64_t>(duration.weeks) * 7 + duration.days;
    if (duration.negative)
        Adjust(-days, -static_cast<int64_t>(duration.hours), -static_cast<int64_t>(duration.minutes),
               -static_cast<int64_t>(duration.seconds));
    else
        Adjust(days, duration.hours, duration.minutes, duration.seconds);
}

// Month 11 plus 3 is 14, which gives month 2 of the next year; month 1 less 1 is 0, which gives 12
// of the year before. The day is left as it is.
void CICalTime::AddMonths(int64_t n)
{
    int64_t mo = month + n;
    int64_t y = year;
    if (mo >= 13) {
        y += (mo - 1) / 12;
        mo = (mo - 1) % 12 + 1;
    } else if (mo <= 0) {
        y -= (12 - mo) / 12;
        mo = 12 - (12 - mo) % 12;
    }
    year = static_cast<int16_t>(y);
    month = static_cast<int8_t>(mo);
}

int CICalTime::Compare(const CICalTime& a, const CICalTime& b)
{
    return CompareTimes(a, b, true);
}

int CICalTime::CompareAsDateTimes(const CICalTime& a, const CICalTime& b)
{
    return CompareTimes(a, b, false);
}

void CICalTime::ConvertToZone(CICalTimeZone* target)
{
    if (IsDateOnly())
        return;
    CICalTimeZone* source = SourceZone(*this);
    if (source && source != target)
        ConvertBetweenZones(source, target);
    // Set after the shift, since ConvertBetweenZones clears the zone when the target is UTC.
    zone = target;
    if (target == UtcZone())
        flags |= kICalUtc;
    else
        flags &= ~kICalUtc;
}

void CICalTime::ConvertBetweenZones(CICalTimeZone* from, CICalTimeZone* to)
{
    if (IsDateOnly() || from == to || !from)
        return;
    int daylight = 0;
    // Goes to UTC first, because the target's offset is looked up by the UTC time: 12:00 at +7200
    // becomes 10:00, and a target at -18000 then shows 05:00.
    Adjust(0, 0, 0, -static_cast<int64_t>(from->GetUtcOffset(*this, &daylight)));
    int32_t offset = 0;
    if (to && to != UtcZone()) {
        if (to->IsFixedOffset()) {
            offset = to->FixedOffset();
        } else {
            offset = to->GetUtcOffsetAtUtc(*this, &daylight);
            if (daylight)
                flags |= kICalDaylight;
            else
                flags &= ~kICalDaylight;
        }
    }
    Adjust(0, 0, 0, offset);
    // Only a UTC target is recorded here; for others ConvertToZone sets the zone.
    if (to == UtcZone()) {
        flags |= kICalUtc;
        zone = nullptr;
    }
}

void CICalTime::ConvertToUTC()
{
    // A day of 0, as in a null time, would make Adjust borrow from the month before.
    if (day != 0 && month < 13)
        ConvertBetweenZones(SourceZone(*this), UtcZone());
}

int64_t CICalTime::ToTimeT(bool toUTC) const
{
    CICalTime c = *this;
    if (!(c.flags & kICalUtc) && toUTC)
        c.ConvertToUTC();
    if (c.IsNull())
        return 0;
    if (c.year < 1970 || c.month < 1 || c.month > 12)
        return kCalendarNoTime;
    const int64_t days = DaysFromCivil(c.year, c.month, c.day);
    // For 1970-01-02 01:00:00 this is (1 * 24 + 1) * 3600 = 90000.
    const int64_t seconds = ((days * 24 + c.hour) * 60 + c.minute) * 60 + c.second;
    return seconds < 0 ? kCalendarNoTime : seconds;
}

void CICalTime::SetFromTimeT(int64_t t, bool utc)
{
    if (utc) {
        SetUtcFields(*this, t);
        zone = UtcZone();
        return;
    }
    zone = nullptr;
    const std::tm* local = LocalTm(t);
    if (!local) {
        year = month = day = hour = minute = second = 0;
        return;
    }
    StoreFields(*this, local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                local->tm_sec);
}

void CICalTime::FromTimeT(int64_t t, bool dateOnly, CICalTimeZone* zoneToUse)
{
    Clear();
    SetFromTimeT(t, true);
    if (dateOnly) {
        // A date has no zone and no time of day.
        flags |= kICalDateOnly;
        zone = nullptr;
        hour = minute = second = 0;
    } else if (zoneToUse) {
        zone = zoneToUse;
        if (zoneToUse == UtcZone())
            flags |= kICalUtc;
    }
}

void CICalTime::FromUTCTimeT(int64_t t)
{
    Clear();
    SetUtcFields(*this, t);
    flags = kICalUtc;
}

CICalTime CICalTime::Now()
{
    CICalTime t;
    t.FromTimeT(std::time(nullptr), false, nullptr);
    return t;
}

CICalTime CICalTime::Today()
{
    CICalTime t;
    // The date is the current one in UTC, not the local one.
    t.FromTimeT(std::time(nullptr), true, nullptr);
    return t;
}

CICalTime CICalTime::NowInZone(CICalTimeZone* zoneToUse)
{
    CICalTime t;
    t.FromTimeT(std::time(nullptr), false, zoneToUse);
    return t;
}

void CICalTime::ToCalendarDate(CCalendarDate& cal) const
{
    if (IsUtc())
        cal.ToGMT();
    else
        cal.ToLocalZone();
    cal.SetYear(year);
    cal.SetMonth(month - 1);
    cal.SetDay(day);
    cal.SetHour(hour);
    cal.SetMinute(minute);
    cal.SetSecond(second);
}

void CICalTime::FromCalendarDate(const CCalendarDate& cal)
{
    StoreFields(*this, cal.GetYear(), cal.GetMonth() + 1, cal.GetDay(), cal.GetHour(), cal.GetMinute(),
                cal.GetSecond());
    flags = cal.IsGMT() ? kICalUtc : 0;
}

// Compares only the dates, with no zone conversion, and returns the difference of the first
// unequal field, not a kOrder value: 3 March against 5 March gives -2.
int CICalTime::CompareWithCalendarDate(const CCalendarDate& cal) const
{
    if (year != cal.GetYear())
        return year - cal.GetYear();
    if (month != cal.GetMonth() + 1)
        return month - (cal.GetMonth() + 1);
    return day - cal.GetDay();
}

bool CICalTime::Write(FILE* file) const
{
    const int64_t t = ToTimeT(true);
    // Read takes the four bytes as a signed number, so larger counts are refused before anything
    // is written.
    if (t < 0 || t > std::numeric_limits<int32_t>::max())
        return false;
    const uint32_t value = static_cast<uint32_t>(t);
    // The lowest byte goes first by shifting, so the file does not depend on the machine's byte
    // order; flags follow as the fifth byte.
    const unsigned char bytes[5] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24),
                                    flags};
    return std::fwrite(bytes, 1, 5, file) == 5;
}

bool CICalTime::Read(FILE* file)
{
    unsigned char bytes[5];
    // A short read returns before the value is changed.
    if (std::fread(bytes, 1, 5, file) != 5)
        return false;
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                           static_cast<uint32_t>(bytes[2]) << 16 |
                                           static_cast<uint32_t>(bytes[3]) << 24);
    if (t >= 0)
        SetUtcFields(*this, t);
    flags = bytes[4];
    zone = nullptr;
    return true;
}
