/*
 * Answers how far a zone's wall clock stands from UTC at a given time, using a list of offset
 * changes sorted by UTC instant. A lookup first calls EnsureCoverage, which expands the STANDARD
 * and DAYLIGHT rules of the VTIMEZONE component far enough, then finds the change by binary
 * search. ExpandRule turns local onsets into UTC changes with the offset in force before them. A
 * zone without a component keeps the changes it was given, such as the undated one from
 * AddFixedOffset. Because a lookup can rebuild the list, references into Changes() must not be
 * held across one.
 */
#include "users/calendar/ical_time_zone.h"

#include "foundation/text/ascii_case.h"
#include "users/calendar/ical_component.h"
#include "users/calendar/ical_date_math.h"
#include "users/calendar/ical_period.h"
#include "users/calendar/ical_time.h"
#include "users/calendar/recurrence.h"
#include "users/calendar/recurrence_iterator.h"
#include "users/calendar/calendar_result.h"
#include "foundation/foundation_result.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Counts the fields as though they were UTC, ignoring zone and flags: 1970-01-02 01:00:00 gives
// 90000. Adding an offset to a change's Instant puts it on the same scale.
int64_t WallSeconds(const CICalTime& t)
{
    return ((DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

}  // namespace

int64_t CICalTimeZoneChange::Instant() const
{
    // Halving the minimum keeps an undated change before every real time, yet leaves room to add a
    // negative offset, as GetUtcOffset does, without signed overflow.
    if (month < 1 || month > 12 || day < 1)
        return std::numeric_limits<int64_t>::min() / 2;
    return ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
}

// Only the moment counts, not the offsets or the daylight mark, so two changes at the same instant
// compare as equal.
int CompareChanges(const CICalTimeZoneChange& a, const CICalTimeZoneChange& b)
{
    const int32_t left[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int32_t right[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? kOrderBefore : kOrderAfter;
    }
    return kOrderSame;
}

CICalTimeZone::CICalTimeZone(const char* tzid) : tzid_(tzid) {}

CICalTimeZone::~CICalTimeZone() = default;

void CICalTimeZone::LowerCaseTzid()
{
    for (int32_t i = 0; i < tzid_.length; ++i)
        tzid_.data[i] = AsciiToLower(tzid_.data[i]);
}

void CICalTimeZone::SetLocation(double latitudeValue, double longitudeValue, const char* text)
{
    latitude = latitudeValue;
    longitude = longitudeValue;
    location_.Set(0, nullptr);
    location_.AppendSz(text);
}

// The change keeps its zero date, so Instant places it before every real time. The fraction is cut
// toward zero: -16200.9 becomes -16200.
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

// Returns the last index probed, not an insertion point, so the caller has to look at the
// neighbours as well. With three changes and a moment after all of them, the probes are 1 and 2
// and the result is 2. An empty list also gives 0, which is then no valid index.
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

// Needs the list sorted. The loop ends with lo equal to the number of changes at or before the
// instant, so the one in force is at lo - 1.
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
    // This may clear and refill changes_, so it has to come before any index or pointer into the
    // list is taken.
    EnsureCoverage(time.year);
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
        // The smaller offset gives the earlier of the two wall readings of the change. Going from
        // -18000 to -14400 at 07:00 UTC it is 02:00, so 02:30 in the gap already gets the new
        // offset. Going from -14400 to -18000 at 06:00 UTC it is 01:00, the start of the repeated
        // hour.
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
            // The repeated hour ends at the old reading of the change, 02:00 in the autumn case
            // above. The previous change is taken only when its daylight mark is the wanted one
            // and the chosen mark is not; otherwise the later offset stands.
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

// A UTC time is never ambiguous, so the instant is looked up directly, without the gap and
// repeated-hour handling of GetUtcOffset.
int32_t CICalTimeZone::GetUtcOffsetAtUtc(const CICalTime& time, int* daylight)
{
    if (daylight)
        *daylight = 0;
    if (this == UtcZone() || time.IsNull())
        return 0;
    EnsureCoverage(time.year);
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

// The lookups recognise this zone by its address, not its id, so another zone built with the id
// "UTC" is not treated as this one. The object is static and must not be deleted by callers.
CICalTimeZone* UtcZone()
{
    static CICalTimeZone utc("UTC");
    return &utc;
}

int32_t ParseUtcOffset(const char* text)
{
    if (!text)
        return 0;
    char* end = nullptr;
    int64_t n = std::strtoll(text, &end, 10);
    // Four digits are hours and minutes, six add seconds ("+005328"); the
    // number of digits decides, since a six-digit form may be small.
    const char* digits = text;
    while (*digits == ' ' || *digits == '+' || *digits == '-')
        ++digits;
    // Brings hours and minutes to the six-digit scale, so "+0530" becomes 53000.
    if (end - digits <= 4)
        n *= 100;
    // An hour counts 10000 in the digits but 3600 in seconds, a minute 100 but 60, hence the 6400
    // and 40 taken off. 53000 - 5 * 6400 - 30 * 40 is 19800. Division truncates toward zero, so a
    // negative number works out the same with its sign kept.
    const int64_t seconds = n - (n / 10000) * 6400 - ((n % 10000) / 100) * 40;
    return static_cast<int32_t>(seconds);
}

void FormatUtcOffset(int32_t seconds, CBinStr& out)
{
    // The wider type lets even the lowest 32-bit value be negated. -19800 is written as "-0530"
    // and 3208 as "+005328", which ParseUtcOffset reads back.
    int64_t s = seconds;
    out.AppendChar(s < 0 ? '-' : '+');
    if (s < 0)
        s = -s;
    out.AppendFormat("%02d%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
    if (s % 60)
        out.AppendFormat("%02d", static_cast<int>(s % 60));
}

void CICalTimeZone::SetComponent(std::unique_ptr<CICalComponent>& component)
{
    // A null argument drops the present component and leaves location and names as they were.
    component_ = std::move(component);
    if (!component_)
        return;
    const char* location = component_->GetProperty(9, "LOCATION:");
    if (!location)
        location = component_->GetProperty(15, "X-LIC-LOCATION:");
    location_.Set(0, nullptr);
    location_.AppendSz(location);
    tzNames_.Set(0, nullptr);
    // Searching from the end makes the last TZNAME win.
    for (int32_t i = component_->LineCount() - 1; i >= 0; --i) {
        const char* line = component_->GetLine(i);
        if (strncasecmp(line, "TZNAME:", 7) == 0) {
            tzNames_.AppendSz(line + 7);
            break;
        }
    }
}

void CICalTimeZone::EnsureCoverage(int64_t year)
{
    // This year is worked out once, at the first call, and kept for the life of the process.
    static const int64_t minimumYear = CICalTime::Today().year;
    // The five extra years save a new expansion for each slightly later time. If this year is
    // 2024, asking for 2010 expands to 2029 and asking for 2040 to 2045, both subject to the
    // iterator's last year.
    const int64_t target = std::min<int64_t>(std::max(year, minimumYear) + 5, CRecurrenceIterator::kLastYear);
    if (component_ && (endYear_ == 0 || endYear_ < year))
        ExpandChanges(target);
}

void CICalTimeZone::ExpandChanges(int64_t endYear)
{
    if (!component_)
        return;
    // A new expansion replaces what an earlier, shorter one found.
    changes_.clear();
    const int32_t lines = component_->LineCount();
    for (int32_t i = 0; i < lines; ++i) {
        const char* line = component_->GetLine(i);
        if (strncasecmp(line, "BEGIN:DAYLIGHT", 14) == 0)
            ExpandRule(i + 1, "END:DAYLIGHT", 1, endYear);
        else if (strncasecmp(line, "BEGIN:STANDARD", 14) == 0)
            ExpandRule(i + 1, "END:STANDARD", 0, endYear);
    }
    // Changes arrive one sub-component after another, so daylight and standard dates are not yet
    // interleaved. Both binary searches depend on this sort; changes at the same moment keep their
    // order in the component.
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const CICalTimeZoneChange& a, const CICalTimeZoneChange& b) { return CompareChanges(a, b) < 0; });
    endYear_ = endYear;
}

namespace {

constexpr int32_t kMaxChangesPerRule = 20000;

// Moves a local onset to UTC, with Adjust carrying over midnight, month and year ends, and copies
// offsets and daylight mark from the model. With a shift of 18000, 02:00 becomes 07:00.
CICalTimeZoneChange ChangeAt(const CICalTime& t, const CICalTimeZoneChange& model, int32_t shiftSeconds)
{
    CICalTime moved = t;
    moved.Adjust(0, 0, 0, shiftSeconds);
    CICalTimeZoneChange change = model;
    change.year = moved.year;
    change.month = moved.month;
    change.day = moved.day;
    change.hour = moved.hour;
    change.minute = moved.minute;
    change.second = moved.second;
    return change;
}

}  // namespace

// Collects all properties before adding anything, because their order in the sub-component is free
// and every change needs both offsets.
void CICalTimeZone::ExpandRule(int32_t first, const char* endMarker, int daylight, int64_t endYear)
{
    CICalTime start;
    bool hasStart = false, hasTo = false, hasFrom = false, recurring = false;
    std::vector<std::string> rdates;
    std::string rrule;
    CICalTimeZoneChange model;
    model.daylight = daylight;
    const size_t markerLength = std::strlen(endMarker);
    const int32_t lines = component_->LineCount();
    for (int32_t i = first; i < lines; ++i) {
        const char* line = component_->GetLine(i);
        if (strncasecmp(line, endMarker, markerLength) == 0)
            break;
        if (strncasecmp(line, "DTSTART:", 8) == 0) {
            CICalTime parsed;
            hasStart = parsed.Parse(line + 8) == 0 && !parsed.IsNull();
            start = parsed;
        } else if (strncasecmp(line, "TZOFFSETTO:", 11) == 0) {
            model.utcOffset = ParseUtcOffset(line + 11);
            hasTo = true;
        } else if (strncasecmp(line, "TZOFFSETFROM:", 13) == 0) {
            model.previousUtcOffset = ParseUtcOffset(line + 13);
            hasFrom = true;
        } else if (strncasecmp(line, "RDATE", 5) == 0) {
            // Every RDATE line counts, each with all its comma-separated
            // values; parameters before the ":" are passed over.
            const char* value = std::strchr(line + 5, ':');
            std::string values = value ? value + 1 : "";
            // Empty items between commas are skipped. After the last item, from becomes size + 1,
            // which ends the loop.
            for (size_t from = 0; from <= values.size();) {
                size_t comma = values.find(',', from);
                if (comma == std::string::npos)
                    comma = values.size();
                if (comma > from)
                    rdates.push_back(values.substr(from, comma - from));
                from = comma + 1;
            }
            recurring = true;
        } else if (strncasecmp(line, "RRULE:", 6) == 0) {
            rrule = line + 6;
            recurring = true;
        }
    }
    if (!hasStart || !hasTo || !hasFrom)
        return;
    // Onsets are written in the wall time before the change, so the old offset is the one to
    // remove.
    const int32_t toUtc = -model.previousUtcOffset;
    // DTSTART is the first onset; a rule yields it as its first occurrence.
    if (rrule.empty())
        changes_.push_back(ChangeAt(start, model, toUtc));
    if (!recurring)
        return;
    // RDATE values are added whatever their year; endYear limits only the rule below.
    for (const std::string& rdate : rdates) {
        CICalDateOrPeriod value;
        value.ParseTimeOrPeriod(rdate.c_str());
        if (!value.time.IsNull()) {
            CICalTime when = value.time;
            int32_t shift = toUtc;
            if (when.IsDateOnly()) {
                when.hour = start.hour;
                when.minute = start.minute;
                when.second = start.second;
                shift = 0;
            } else if (when.IsUtc()) {
                shift = 0;
            }
            changes_.push_back(ChangeAt(when, model, shift));
        }
    }
    if (!rrule.empty()) {
        CRecurrence rule;
        rule.FromString(rrule.c_str());
        if (!rule.until.IsNull() && rule.until.IsUtc()) {
            // The rule's end is compared with local occurrences.
            rule.until.Adjust(0, 0, 0, model.previousUtcOffset);
            rule.until.flags &= ~kICalUtc;
            rule.until.zone = nullptr;
        }
        CRecurrenceIterator iterator;
        if (iterator.Init(rule, start) != 0)
            return;
        // Real zones change a few times a year; a rule stepping by the second
        // or minute would never reach the end year.
        for (int32_t added = 0; added < kMaxChangesPerRule; ++added) {
            const CICalTime occurrence = iterator.Next();
            if (occurrence.IsNull() || occurrence.year > endYear)
                break;
            changes_.push_back(ChangeAt(occurrence, model, toUtc));
        }
    }
}

void CICalTimeZone::WriteVTimeZone(CBinStr& out) const
{
    if (component_) {
        // The original lines are written rather than the expanded changes, so recurrence rules are
        // kept and the text does not depend on how far the zone was expanded.
        for (int32_t i = 0; i < component_->LineCount(); ++i) {
            out.AppendSz(component_->GetLine(i));
            out.Append(2, "\r\n");
        }
        return;
    }
    out.AppendSz("BEGIN:VTIMEZONE\r\nTZID:");
    out.AppendSz(Tzid());
    out.AppendSz("\r\nX-LIC-LOCATION:");
    out.AppendSz(location_.data);
    out.Append(2, "\r\n");
    // A fixed offset of 19800 comes out as one STANDARD block with "+0530" as the new and "+0000"
    // as the previous offset.
    for (const CICalTimeZoneChange& change : changes_) {
        const char* word = change.daylight ? "DAYLIGHT" : "STANDARD";
        out.AppendFormat("BEGIN:%s\r\nTZOFFSETTO:", word);
        FormatUtcOffset(change.utcOffset, out);
        out.AppendSz("\r\nTZOFFSETFROM:");
        FormatUtcOffset(change.previousUtcOffset, out);
        out.AppendFormat("\r\nEND:%s\r\n", word);
    }
    out.AppendSz("END:VTIMEZONE\r\n");
}
