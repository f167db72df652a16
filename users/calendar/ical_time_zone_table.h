// A table of calendar time zones by TZID (ignoring case), as each calendar
// and the process-wide registry keep them; it owns its zones.
#pragma once

#include "users/calendar/ical_time_zone.h"

#include <memory>
#include <vector>

class CICalTimeZoneTable {
public:
    static constexpr uint32_t kBuckets = 100;

    CICalTimeZoneTable();
    CICalTimeZoneTable(const CICalTimeZoneTable&) = delete;
    CICalTimeZoneTable& operator=(const CICalTimeZoneTable&) = delete;
    ~CICalTimeZoneTable();

    // The zone added last under tzid (ignoring case), or null.
    CICalTimeZone* Find(const char* tzid) const;
    // Takes the zone; its TZID is lower-cased. A zone without TZID is
    // dropped. A TZID already present is added again and hides the earlier
    // zone.
    void Add(std::unique_ptr<CICalTimeZone> zone);
    // Takes the first zone with tzid out of the table; null when absent.
    std::unique_ptr<CICalTimeZone> Remove(const char* tzid);
    void DeleteAll();
    // Moves every zone into other, in bucket order.
    void MoveAllTo(CICalTimeZoneTable& other);
    int32_t Count() const;
    bool IsModified() const { return modified_; }

    // Adds the VTIMEZONEs of a calendar file: kCalendarFileEmpty for an
    // empty or unreadable file, else the result of reading the calendar.
    int LoadFromFile(const char* path);
    // Writes every zone as one calendar; kCalendarNotWritten when the file
    // cannot be opened.
    int SaveToFile(const char* path);

private:
    std::vector<std::unique_ptr<CICalTimeZone>> buckets_[kBuckets];
    bool modified_ = false;
};
