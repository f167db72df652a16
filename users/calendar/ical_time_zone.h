// A calendar time zone: its offset changes, expanded on demand from a
// VTIMEZONE component or given as one fixed offset, and the offset lookups
// for wall-clock and UTC times.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <vector>

class CICalComponent;
struct CICalTime;

// One moment at which a zone's offset changes. The date fields hold the UTC
// instant; a change dated 0000-00-00 lies before every real time.
struct CICalTimeZoneChange {
    int32_t utcOffset = 0;          // seconds east of UTC in force after the change
    int32_t previousUtcOffset = 0;  // seconds east of UTC before it
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t daylight = 0;           // 1 for a change into daylight time

    // Seconds since 1970 of the UTC instant; the smallest value for a change
    // dated 0000-00-00.
    int64_t Instant() const;
};

// kOrderBefore, kOrderSame, kOrderAfter by year, month, day, hour, minute,
// second.
int CompareChanges(const CICalTimeZoneChange& a, const CICalTimeZoneChange& b);

class CICalTimeZone {
public:
    // A zone with a copy of tzid and nothing else.
    explicit CICalTimeZone(const char* tzid);
    CICalTimeZone(const CICalTimeZone&) = delete;
    CICalTimeZone& operator=(const CICalTimeZone&) = delete;
    ~CICalTimeZone();

    const char* Tzid() const { return tzid_.data ? tzid_.data : ""; }
    const char* Location() const { return location_.data; }
    const char* TzNames() const { return tzNames_.data; }
    // Lower-cases the id in place (the zone tables compare without case).
    void LowerCaseTzid();

    // Takes over a VTIMEZONE component (component becomes null); its
    // LOCATION (else X-LIC-LOCATION) and last TZNAME are kept. The changes
    // already expanded stay.
    void SetComponent(std::unique_ptr<CICalComponent>& component);
    CICalComponent* Component() const { return component_.get(); }
    void SetLocation(double latitudeValue, double longitudeValue, const char* text);
    // One change dated 0000-00-00 with the given offset (truncated to whole
    // seconds); the location becomes the given text.
    void AddFixedOffset(double seconds, const char* locationText);
    // True for a zone of exactly one change dated 0000-00-00 with no
    // previous offset and no daylight time.
    bool IsFixedOffset() const;
    int32_t FixedOffset() const { return changes_.empty() ? 0 : changes_[0].utcOffset; }

    // Seconds to add to UTC to get the wall clock, for a wall-clock time in
    // this zone. A time in the spring gap gets the new offset; a time in the
    // repeated autumn hour gets the later offset unless its kICalDaylight bit
    // asks for daylight time. 0 for the UTC zone, a null time, a time before
    // the first change and a zone without changes.
    int32_t GetUtcOffset(const CICalTime& time, int* daylight);
    // The same for a time given in UTC.
    int32_t GetUtcOffsetAtUtc(const CICalTime& time, int* daylight);
    int32_t GetUtcOffsetNow();

    // Expands the changes when they do not reach year yet: up to the later
    // of year and this year, plus five.
    void EnsureCoverage(int64_t year);
    // Expands every STANDARD and DAYLIGHT sub-component up to endYear and
    // sorts the changes.
    void ExpandChanges(int64_t endYear);

    // Index of a change next to the given instant (binary search).
    int32_t FindNearbyChange(const CICalTimeZoneChange& change) const;
    const std::vector<CICalTimeZoneChange>& Changes() const { return changes_; }
    int64_t EndYear() const { return endYear_; }

    // Appends the zone as VTIMEZONE text, CR LF after every line.
    void WriteVTimeZone(CBinStr& out) const;


    double latitude = 0;
    double longitude = 0;

private:
    CStr tzid_;
    std::unique_ptr<CICalComponent> component_;
    CStr location_;
    CStr tzNames_;
    int64_t endYear_ = 0;
    std::vector<CICalTimeZoneChange> changes_;

    // Reads one STANDARD or DAYLIGHT sub-component from line index first up
    // to its end line and adds its changes up to endYear.
    void ExpandRule(int32_t first, const char* endMarker, int daylight, int64_t endYear);
    // Index of the change that applies to the UTC instant, -1 before the first.
    int32_t ChangeAtInstant(int64_t utcSeconds) const;
};

// The process-wide zone of UTC times: TZID "UTC", no changes.
CICalTimeZone* UtcZone();

// Reads "+HHMM", "-HHMM" or the six-digit form with seconds.
int32_t ParseUtcOffset(const char* text);
// Appends "+HHMM" or "-HHMM", with two more digits for seconds when not zero.
void FormatUtcOffset(int32_t seconds, CBinStr& out);
