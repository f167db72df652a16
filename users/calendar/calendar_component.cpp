/*
 * Turns one parsed calendar component into two editable property lists, answers lookups on them by
 * name and writes them back as text. Single-property lookups go through FindProperty, which picks
 * the main or the alarm list and hands out a pointer into it, so a result is good only until that
 * property is changed or removed. The parser's start and end are kept beside the lists and don't
 * follow later changes, so code that alters a list calls MarkEdited to drop them.
 */
#include "users/calendar/calendar_component.h"

#include "foundation/text/binstr.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_calendar.h"
#include "users/calendar/ical_component.h"
#include "users/calendar/ical_text.h"
#include "users/calendar/ical_time_zone_table.h"

#include <cstring>
#include <strings.h>

CCalendarComponent::CCalendarComponent() = default;

CCalendarComponent::CCalendarComponent(CICalComponent& parsed)
{
    parsed.Prepare();
    parsedStart_ = parsed.start;
    parsedEnd_ = parsed.end;
    for (int32_t i = 0; i < parsed.LineCount(); ++i)
        main_.AddLine(parsed.GetLine(i));
    for (int32_t i = 0; i < parsed.LineCount(true); ++i) {
        const char* line = parsed.GetLine(i, true);
        // Both tests compare only the start of the line and ignore case, so dtstart;TZID=X is left
        // out whatever follows the name.
        if (strncasecmp(line, "DTSTART", 7) == 0 || strncasecmp(line, "DTEND", 5) == 0)
            continue;
        alarm_.AddLine(line);
    }
}

CCalendarComponent::~CCalendarComponent() = default;

void CCalendarComponent::MarkEdited()
{
    parsedStart_.Clear();
    parsedEnd_.Clear();
}

CCalendarProperty* CCalendarComponent::FindProperty(int32_t nameLength, const char* name, bool alarm)
{
    CCalendarPropertyList& list = GetPropertyList(alarm);
    return list.Get(list.Find(nameLength, name));
}

const char* CCalendarComponent::GetValue(int32_t nameLength, const char* name, bool alarm)
{
    const CCalendarProperty* property = FindProperty(nameLength, name, alarm);
    return property ? property->value.c_str() : nullptr;
}

// When the property is absent, value and params keep what they held before the call.
bool CCalendarComponent::GetValueAndParams(int32_t nameLength, const char* name, std::string& value,
                                           std::string& params, bool alarm, bool unescape)
{
    const CCalendarProperty* property = FindProperty(nameLength, name, alarm);
    if (!property)
        return false;
    if (unescape) {
        CStr decoded;
        DecodeText(property->value.c_str(), decoded);
        value.assign(decoded.data ? decoded.data : "", decoded.length);
    } else {
        value = property->value;
    }
    params = property->params;
    return true;
}

int CCalendarComponent::GetTime(CICalTimeZoneTable* zones, int32_t nameLength, const char* name, CICalTime& time,
                                bool alarm)
{
    const CCalendarProperty* property = FindProperty(nameLength, name, alarm);
    // An absent property returns before time is touched, so the caller's earlier content survives.
    if (!property)
        return kCalendarNotFound;
    time.Clear();
    time.Parse(property->value.c_str());
    CICalTimeZone* zone = nullptr;
    const size_t at = property->params.find("TZID=");
    if (at != std::string::npos) {
        // With params TZID=Europe/Paris;X=1 the text after the equals sign is Europe/Paris;X=1,
        // and cutting at the semicolon leaves Europe/Paris.
        std::string tzid = property->params.substr(at + 5);
        const size_t semicolon = tzid.find(';');
        if (semicolon != std::string::npos)
            tzid.erase(semicolon);
        CutZoneName(tzid);
        zone = zones ? zones->Find(tzid.c_str()) : GetZoneRegistry().FindZone(tzid.c_str());
    }
    // Assigned even when null, so without a TZID the time ends up with no zone.
    time.zone = zone;
    return kCalendarOk;
}

const CICalTime& CCalendarComponent::GetStart(CICalTimeZoneTable* zones)
{
    // GetTime leaves its output alone when DTSTART is absent, so clearing first keeps the previous
    // answer from showing through. The returned reference is to this one holder, which the next
    // call overwrites.
    startHolder_.Clear();
    GetTime(zones, 7, "DTSTART", startHolder_, false);
    return startHolder_;
}

const CICalTime& CCalendarComponent::GetEnd(CICalTimeZoneTable* zones)
{
    endHolder_.Clear();
    GetTime(zones, 5, "DTEND", endHolder_, false);
    return endHolder_;
}

int32_t CCalendarComponent::WriteMatching(const char* name, CBinStr& out, const char* separator) const
{
    return main_.WriteMatching(name, out, separator);
}

// Matches are added behind whatever list already holds; the return value counts only the new ones.
int32_t CCalendarComponent::CollectValues(const char* name, std::vector<std::string>& list) const
{
    const int32_t length = name ? static_cast<int32_t>(std::strlen(name)) : 0;
    int32_t found = 0;
    for (int32_t i = 0; i < main_.Count(); ++i) {
        const CCalendarProperty* property = main_.Get(i);
        if (PropertyNameMatches(*property, length, name, false)) {
            list.push_back(property->value);
            ++found;
        }
    }
    return found;
}

void CCalendarComponent::Write(CBinStr& out) const
{
    const int32_t count = main_.Count();
    // The end index is exclusive. With five properties this writes 0 to 3, the alarm block
    // follows, and the last call writes 4, so the END property must be last in the list.
    main_.WriteRange(out, 0, count - 1);
    if (alarm_.Count() > 0) {
        if (out.LastChar() != '\n')
            out.Append(2, "\r\n");
        out.AppendSz("BEGIN:VALARM\r\n");
        alarm_.WriteRange(out, 0, alarm_.Count());
        if (out.LastChar() != '\n')
            out.Append(2, "\r\n");
        out.AppendSz("END:VALARM\r\n");
    }
    main_.WriteRange(out, count - 1, count);
    out.Append(2, "\r\n");
}
