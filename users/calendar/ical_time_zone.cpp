#include "users/calendar/ical_time_zone.h"

#include "users/calendar/ical_date_math.h"
#include "users/calendar/ical_time.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

int64_t WallSeconds(const CICalTime& t)
{
    return ((DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

}  // namespace

int64_t CICalTimeZoneChange::Instant() const
{
    if (month < 1 || month > 12 || day < 1)
        return std::numeric_limits<int64_t>::min() / 2;
    return ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
}

int CompareChanges(const CICalTimeZoneChange& a, const CICalTimeZoneChange& b)
{
    const int32_t left[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int32_t right[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

CICalTimeZone::CICalTimeZone(const char* tzid) : tzid_(tzid) {}

CICalTimeZone::~CICalTimeZone() = default;

void CICalTimeZone::LowerCaseTzid()
{
    for (int32_t i = 0; i < tzid_.length; ++i)
        tzid_.data[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(tzid_.data[i])));
}

void CICalTimeZone::SetLocation(double latitudeValue, double longitudeValue, const char* text)
{
    latitude = latitudeValue;
    longitude = longitudeValue;
    location_.Set(0, nullptr);
    location_.AppendSz(text);
}

void CICalTimeZone::AddFixedOffset(double seconds, const char* locationText)
{
    location_.Set(0, nullptr);
    location_.AppendSz(locationText);
    CICalTimeZoneChange change;
    change.utcOffset = static_cast<int32_t>(seconds);
    changes_.push_back(change);
}

bool CICalTimeZone::IsFixedOffset() const
{
    if (changes_.size() != 1)
        return false;
    const CICalTimeZoneChange& c = changes_[0];
    return c.year == 0 && c.month == 0 && c.hour == 0 && c.minute == 0 && c.second == 0 && c.daylight == 0 &&
           c.previousUtcOffset == 0;
}

int32_t CICalTimeZone::FindNearbyChange(const CICalTimeZoneChange& change) const
{
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(changes_.size());
    int32_t mid = 0;
    while (lo < hi) {
        mid = (lo + hi) / 2;
        const int c = CompareChanges(change, changes_[mid]);
        if (c == 0)
            break;
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return mid;
}

int32_t CICalTimeZone::ChangeAtInstant(int64_t utcSeconds) const
{
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(changes_.size());
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (changes_[mid].Instant() <= utcSeconds)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

int32_t CICalTimeZone::GetUtcOffset(const CICalTime& time, int* daylight)
{
    if (daylight)
        *daylight = 0;
    if (this == UtcZone() || time.IsNull())
        return 0;
    if (changes_.empty())
        return 0;
    const int64_t wall = WallSeconds(time);
    // The last change whose wall-clock moment, as seen before it, is not
    // after the time. Offsets are below a day, so the change in force at
    // wall - 1 day is at most a few changes before it.
    int32_t i = ChangeAtInstant(wall + 86400);
    int32_t use = -1;
    for (; i >= 0; --i) {
        const CICalTimeZoneChange& c = changes_[i];
        const int64_t moment = c.Instant() + std::min(c.utcOffset, c.previousUtcOffset);
        if (moment <= wall) {
            use = i;
            break;
        }
    }
    if (use < 0)
        return 0;
    const CICalTimeZoneChange* chosen = &changes_[use];
    if (chosen->utcOffset < chosen->previousUtcOffset && use > 0) {
        // In the repeated hour after clocks go back the time's daylight bit
        // picks the earlier reading.
        if (wall < chosen->Instant() + chosen->previousUtcOffset) {
            const int wanted = (time.flags & kICalDaylight) ? 1 : 0;
            const CICalTimeZoneChange& previous = changes_[use - 1];
            if (chosen->daylight != wanted && previous.daylight == wanted)
                chosen = &previous;
        }
    }
    if (daylight)
        *daylight = chosen->daylight;
    return chosen->utcOffset;
}

int32_t CICalTimeZone::GetUtcOffsetAtUtc(const CICalTime& time, int* daylight)
{
    if (daylight)
        *daylight = 0;
    if (this == UtcZone() || time.IsNull())
        return 0;
    const int32_t i = ChangeAtInstant(WallSeconds(time));
    if (i < 0)
        return 0;
    if (daylight)
        *daylight = changes_[i].daylight;
    return changes_[i].utcOffset;
}

int32_t CICalTimeZone::GetUtcOffsetNow()
{
    CICalTime now;
    now.FromUTCTimeT(std::time(nullptr));
    return GetUtcOffsetAtUtc(now, nullptr);
}

CICalTimeZone* UtcZone()
{
    static CICalTimeZone utc("UTC");
    return &utc;
}

int32_t ParseUtcOffset(const char* text)
{
    if (!text)
        return 0;
    int64_t n = std::strtoll(text, nullptr, 10);
    if (n > -9999 && n < 9999)
        n *= 100;
    const int64_t seconds = n - (n / 10000) * 6400 - ((n % 10000) / 100) * 40;
    return static_cast<int32_t>(seconds);
}

void FormatUtcOffset(int32_t seconds, CBinStr& out)
{
    int64_t s = seconds;
    out.AppendChar(s < 0 ? '-' : '+');
    if (s < 0)
        s = -s;
    out.AppendFormat("%02d%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
    if (s % 60)
        out.AppendFormat("%02d", static_cast<int>(s % 60));
}
