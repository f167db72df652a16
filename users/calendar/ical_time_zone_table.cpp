/*
 * Keeps zones in hash buckets chosen by their id and moves them to and from calendar files. Within
 * a bucket the order of adding is kept, which decides between zones with the same id: Find
 * searches from the newest, Remove from the oldest. Loading parses the file into a temporary
 * calendar and moves its zones over through Add.
 */
#include "users/calendar/ical_time_zone_table.h"

#include "foundation/text/binstr.h"
#include "foundation/codecs/checksum.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_calendar.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <strings.h>

CICalTimeZoneTable::CICalTimeZoneTable() = default;

CICalTimeZoneTable::~CICalTimeZoneTable() = default;

// The table still owns the result, so the pointer is good only while the zone exists.
CICalTimeZone* CICalTimeZoneTable::Find(const char* tzid) const
{
    if (!tzid || !*tzid)
        return nullptr;
    const auto& bucket = buckets_[HashString(tzid, 0, kBuckets)];
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) {
        if (strcasecmp((*it)->Tzid(), tzid) == 0)
            return it->get();
    }
    return nullptr;
}

void CICalTimeZoneTable::Add(std::unique_ptr<CICalTimeZone> zone)
{
    if (!zone || !*zone->Tzid())
        return;
    // The id is lower-cased before hashing, so the bucket matches the id as stored.
    zone->LowerCaseTzid();
    buckets_[HashString(zone->Tzid(), 0, kBuckets)].push_back(std::move(zone));
    modified_ = true;
}

// With a repeated id, Find may still return a newer zone afterwards.
std::unique_ptr<CICalTimeZone> CICalTimeZoneTable::Remove(const char* tzid)
{
    if (!tzid || !*tzid)
        return nullptr;
    auto& bucket = buckets_[HashString(tzid, 0, kBuckets)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (strcasecmp((*it)->Tzid(), tzid) == 0) {
            std::unique_ptr<CICalTimeZone> zone = std::move(*it);
            bucket.erase(it);
            return zone;
        }
    }
    return nullptr;
}

void CICalTimeZoneTable::DeleteAll()
{
    for (auto& bucket : buckets_)
        bucket.clear();
}

// The other table must not be this one, since Add would grow a bucket while it is being walked.
// Moved zones hide those already there under the same id.
void CICalTimeZoneTable::MoveAllTo(CICalTimeZoneTable& other)
{
    for (auto& bucket : buckets_) {
        for (auto& zone : bucket)
            other.Add(std::move(zone));
        bucket.clear();
    }
}

int32_t CICalTimeZoneTable::Count() const
{
    size_t n = 0;
    for (const auto& bucket : buckets_)
        n += bucket.size();
    return static_cast<int32_t>(n);
}

int CICalTimeZoneTable::LoadFromFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (content.empty())
        return kCalendarFileEmpty;
    CStr text(static_cast<int32_t>(content.size()), content.data());
    CICalendar calendar;
    const int result = calendar.Parse(text);
    if (result == kCalendarOk && calendar.ZoneTable())
        calendar.ZoneTable()->MoveAllTo(*this);
    // Add has set the mark for zones that merely came from the file, so it is cleared after the
    // move.
    modified_ = false;
    return result;
}

int CICalTimeZoneTable::SaveToFile(const char* path)
{
    CStr out;
    out.AppendSz("BEGIN:VCALENDAR\r\n");
    for (const auto& bucket : buckets_) {
        for (const auto& zone : bucket)
            zone->WriteVTimeZone(out);
    }
    out.AppendSz("END:VCALENDAR\r\n");
    // Binary mode keeps the CR LF pairs as built. If opening fails, the modified mark stays as it
    // was.
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return kCalendarNotWritten;
    std::fwrite(out.data, 1, out.length, file);
    std::fclose(file);
    modified_ = false;
    return kCalendarOk;
}
