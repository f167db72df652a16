/*
 * Answers property lookups on the content lines of one component. The text is attached first,
 * owned or borrowed from a calendar; the first lookup then runs Prepare, which splits the buffer
 * in place, moves alarm lines to a separate list and, for event kinds, reads the start and end
 * times. Lookups compare line prefixes without regard to case, and the pointers they return lead
 * into the stored lines, so they must not outlive them.
 */
#include "users/calendar/ical_component.h"

#include "foundation/text/binstr.h"
#include "users/calendar/ical_calendar.h"
#include "users/calendar/ical_text.h"
#include "users/calendar/ical_time_zone.h"
#include "users/calendar/ical_time_zone_table.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The name without a trailing ":" (which would stop lines with parameters).
int32_t NameLengthWithoutColon(int32_t nameLength, const char* name)
{
    // "DTSTART:" is shortened to 7 characters, which also finds "DTSTART;TZID=..."; the character
    // after the name then tells the two forms apart.
    return nameLength > 0 && name[nameLength - 1] == ':' ? nameLength - 1 : nameLength;
}

// A given table is final: a TZID it lacks is not searched for in the calendar or the registry.
CICalTimeZone* LookUpZone(CICalTimeZoneTable* zones, CICalendar* calendar, const std::string& tzid)
{
    if (zones)
        return zones->Find(tzid.c_str());
    if (calendar)
        return calendar->FindZone(tzid.c_str());
    return GetZoneRegistry().FindZone(tzid.c_str());
}

}  // namespace

CICalComponent::~CICalComponent() = default;

void CICalComponent::Prepare()
{
    if (prepared_)
        return;
    // Set before the work starts because ReadStartEnd comes back here through FindLine and would
    // otherwise recurse without end. The split also changes the buffer, so it must run only once
    // per text.
    prepared_ = true;
    alarmLines_.clear();
    if (!lines_)
        return;
    lines_->SplitLines();
    // One pass: the alarms' lines (of alarms inside alarms too) move to the
    // alarm lines, the component's own lines close up in their order.
    int32_t alarmDepth = 0;
    int32_t kept = 0;
    // kept never exceeds i, so the list can be compacted in place. SUMMARY, BEGIN:VALARM, ACTION,
    // END:VALARM, UID leaves SUMMARY and UID with a count of 2, and ACTION as the one alarm line;
    // the VALARM marks are dropped.
    for (int32_t i = 0; i < lines_->count; ++i) {
        char* const line = lines_->items[i];
        if (std::strncmp(line, "BEGIN:VALARM", 12) == 0)
            ++alarmDepth;
        else if (std::strncmp(line, "END:VALARM", 10) == 0)
            alarmDepth = alarmDepth > 0 ? alarmDepth - 1 : 0;
        else if (alarmDepth > 0)
            alarmLines_.emplace_back(line);
        else
            lines_->items[kept++] = line;
    }
    lines_->count = kept;
    if (eventKind_)
        ReadStartEnd();
}

void CICalComponent::ReadStartEnd()
{
    CICalTimeZoneTable* zones = calendar_ ? calendar_->ZoneTable() : nullptr;
    GetTimeProperty(zones, 7, "DTSTART", start);
    GetTimeProperty(zones, 5, "DTEND", end);
}

const char* CICalComponent::FindLine(int32_t nameLength, const char* name, bool fromAlarms)
{
    Prepare();
    if (nameLength <= 0 || !name)
        return nullptr;
    if (fromAlarms) {
        for (const std::string& line : alarmLines_) {
            if (strncasecmp(line.c_str(), name, nameLength) == 0)
                return line.c_str();
        }
        return nullptr;
    }
    if (!lines_)
        return nullptr;
    for (int32_t i = 0; i < lines_->count; ++i) {
        if (strncasecmp(lines_->items[i], name, nameLength) == 0)
            return lines_->items[i];
    }
    return nullptr;
}

// With "TZID:" the result is the bare value and lines with parameters are missed; with "RDATE" the
// result still begins with the ":" or ";" after the name.
const char* CICalComponent::GetProperty(int32_t nameLength, const char* name, bool fromAlarms)
{
    const char* line = FindLine(nameLength, name, fromAlarms);
    return line ? line + nameLength : nullptr;
}

bool CICalComponent::GetPropertyWithParams(int32_t nameLength, const char* name, std::string& params,
                                           std::string& value, bool fromAlarms, bool unescape)
{
    const int32_t length = NameLengthWithoutColon(nameLength, name);
    const char* line = FindLine(length, name, fromAlarms);
    if (!line)
        return false;
    SplitParamsAndValue(line + length, params, value, unescape);
    return true;
}

// Empty text leaves both outputs as the caller had them. ";TZID=UTC:2024" yields the parameters
// "TZID=UTC" and the value "2024", since ValueAfterParams points just past the colon. When it
// finds no value, the whole text becomes the value, semicolon included.
void SplitParamsAndValue(const char* text, std::string& params, std::string& value, bool unescape)
{
    if (!text || !*text)
        return;
    const char* valueText = text;
    if (*text == ';') {
        const char* colon = ValueAfterParams(text + 1);
        if (colon) {
            params.assign(text + 1, colon - 1 - (text + 1));
            valueText = colon;
        }
    } else if (*text == ':') {
        params.clear();
        valueText = text + 1;
    }
    if (unescape) {
        CStr decoded;
        DecodeText(valueText, decoded);
        value.assign(decoded.data ? decoded.data : "", decoded.length);
    } else {
        value = valueText;
    }
}

int CICalComponent::GetTimeProperty(CICalTimeZoneTable* zones, int32_t nameLength, const char* name,
                                    CICalTime& time, bool fromAlarms)
{
    std::string params;
    std::string value;
    if (GetPropertyWithParams(nameLength, name, params, value, fromAlarms, true))
        ParseZonedTime(zones, calendar_, params, value.c_str(), time);
    return 0;
}

void ParseZonedTime(CICalTimeZoneTable* zones, CICalendar* calendar, const std::string& params, const char* value,
                    CICalTime& time)
{
    CICalTimeZone* zone = nullptr;
    // Only a TZID in first place counts; "VALUE=DATE-TIME;TZID=X" leaves the zone null.
    if (params.size() >= 5 && strncasecmp(params.c_str(), "TZID=", 5) == 0) {
        std::string tzid = params.substr(5);
        CutZoneName(tzid);
        zone = LookUpZone(zones, calendar, tzid);
    }
    time.Parse(value);
    // Assigned even when null, so a time object used again does not keep the zone of an earlier
    // property.
    time.zone = zone;
}

bool ParseZonedProperty(CICalTimeZoneTable* zones, CICalendar* calendar, const char* text, CICalTime& time)
{
    if (!text)
        return false;
    const char* colon = std::strchr(text, ':');
    if (!colon)
        return false;
    CICalTimeZone* zone = nullptr;
    if (strncasecmp(text, ";TZID=", 6) == 0) {
        std::string tzid(text + 6, colon - (text + 6));
        CutZoneName(tzid);
        zone = LookUpZone(zones, calendar, tzid);
    }
    time.Parse(colon + 1);
    time.zone = zone;
    return true;
}

// Adds to list without clearing it. Unlike WriteValues it takes the name literally: a trailing
// colon excludes lines with parameters, and a name without one leaves the delimiter in the value.
int32_t CICalComponent::CollectValues(int32_t nameLength, const char* name, std::vector<std::string>& list)
{
    Prepare();
    int32_t found = 0;
    for (int32_t i = 0; lines_ && i < lines_->count; ++i) {
        if (strncasecmp(lines_->items[i], name, nameLength) == 0) {
            list.emplace_back(lines_->items[i] + nameLength);
            ++found;
        }
    }
    return found;
}

int32_t CICalComponent::WriteValues(int32_t nameLength, const char* name, CBinStr& out, int32_t separatorLength,
                                    const char* separator)
{
    Prepare();
    const int32_t length = NameLengthWithoutColon(nameLength, name);
    int32_t found = 0;
    for (int32_t i = 0; lines_ && i < lines_->count; ++i) {
        const char* line = lines_->items[i];
        if (strncasecmp(line, name, length) != 0)
            continue;
        // "EXDATE:v" is written as "v", but "EXDATE;TZID=X:v" keeps ";TZID=X:v" so that the zone
        // is not lost. The separator follows the last value too.
        const char* value = line + length;
        if (*value == ':')
            ++value;
        out.AppendSz(value);
        out.Append(separatorLength, separator);
        ++found;
    }
    return found;
}

const char* CICalComponent::GetLine(int32_t index, bool fromAlarms)
{
    Prepare();
    if (fromAlarms)
        return index >= 0 && index < static_cast<int32_t>(alarmLines_.size()) ? alarmLines_[index].c_str() : nullptr;
    return lines_ && index >= 0 && index < lines_->count ? lines_->items[index] : nullptr;
}

int32_t CICalComponent::LineCount(bool fromAlarms)
{
    Prepare();
    if (fromAlarms)
        return static_cast<int32_t>(alarmLines_.size());
    return lines_ ? lines_->count : 0;
}

// Must come before the first lookup: prepared_ is not reset, so text set after that would not be
// split. The extra byte of capacity is for the terminating NUL.
void CICalComponent::SetText(int kind, int32_t length, char** text)
{
    kind_ = kind;
    lines_ = std::make_unique<CICalLineBuffer>();
    lines_->Attach(length + 1, length, text);
}

// Neither the text nor the calendar is owned. The text must stay alive until MakeOwnCopy, the
// calendar for as long as zones are looked up through it.
void CICalComponent::SetBorrowedText(CICalendar* calendar, const char* name, int32_t length, char* text)
{
    kind_ = KindFromName(name);
    calendar_ = calendar;
    lines_ = std::make_unique<CICalLineBuffer>();
    lines_->Borrow(length, text);
}

void CICalComponent::SetTextFromString(CStr& text)
{
    lines_ = std::make_unique<CICalLineBuffer>();
    const int32_t length = text.length;
    const int32_t capacity = text.capacity;
    char* buffer = text.MoveFrom(text);
    lines_->Attach(capacity, length, &buffer);
    prepared_ = false;
}

void CICalComponent::MakeOwnCopy()
{
    if (lines_)
        lines_->MakeOwnCopy();
}

void CICalComponent::WriteRaw(CBinStr& out) const
{
    // Prepare cuts the buffer into lines in place, so afterwards there is no raw text left to
    // write.
    if (!prepared_ && lines_ && lines_->data)
        out.Append(lines_->length, lines_->data);
}

int CICalComponent::GetTransparency()
{
    const char* value = GetProperty(7, "TRANSP:");
    return value && std::strcmp(value, "OPAQUE") == 0 ? 1 : 0;
}

int CICalComponent::GetClass()
{
    return ClassFromText(GetProperty(6, "CLASS:"), 2);
}

CICalDuration CICalComponent::GetDuration()
{
    CICalDuration duration;
    duration.Parse(GetProperty(9, "DURATION:"));
    return duration;
}

const char* CICalComponent::GetDescription()
{
    return GetProperty(12, "DESCRIPTION:");
}

const char* CICalComponent::GetUID()
{
    return GetProperty(4, "UID:");
}

bool CICalComponent::HasRecurrence()
{
    // Matched without a colon so that an RDATE with parameters counts too.
    const char* rdate = GetProperty(5, "RDATE");
    const char* rrule = GetProperty(6, "RRULE:");
    return (rdate && *rdate) || (rrule && *rrule);
}

int CICalComponent::GetAlarmAction()
{
    const char* value = GetProperty(7, "ACTION:", true);
    if (!value)
        return 0;
    const int action = ActionFromText(value);
    return action >= 1 && action <= 3 ? action : 4;
}

int32_t CICalComponent::GetIntegerProperty(int32_t nameLength, const char* name)
{
    const char* value = GetProperty(nameLength, name);
    // strtol stops at the first character that does not fit, so "15 min" gives 15; text without a
    // leading number gives 0, the same as a missing property.
    return value ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
}
