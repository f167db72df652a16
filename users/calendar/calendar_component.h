// One component of an editable calendar item: its property list and the
// property list of its alarm, made from a parsed component (the alarm's
// DTSTART and DTEND lines left out) or empty.
#pragma once

#include "users/calendar/calendar_property_list.h"
#include "users/calendar/ical_time.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBinStr;
class CICalComponent;
class CICalTimeZoneTable;

class CCalendarComponent {
public:
    // An empty component.
    CCalendarComponent();
    // The lines of a parsed component; its DTSTART and DTEND as read when it
    // was parsed stay available until the first edit.
    explicit CCalendarComponent(CICalComponent& parsed);
    CCalendarComponent(const CCalendarComponent&) = delete;
    CCalendarComponent& operator=(const CCalendarComponent&) = delete;
    virtual ~CCalendarComponent();

    CCalendarPropertyList& GetPropertyList(bool alarm) { return alarm ? alarm_ : main_; }
    CCalendarProperty* FindProperty(int32_t nameLength, const char* name, bool alarm);
    // The value of the first matching property, or null.
    const char* GetValue(int32_t nameLength, const char* name, bool alarm);
    // The value (unescaped when asked) and parameters; false when absent.
    bool GetValueAndParams(int32_t nameLength, const char* name, std::string& value, std::string& params, bool alarm,
                           bool unescape);
    // A time property with its TZID looked up in zones (the registry when
    // null); kCalendarNotFound when absent.
    int GetTime(CICalTimeZoneTable* zones, int32_t nameLength, const char* name, CICalTime& time, bool alarm);
    const CICalTime& GetStart(CICalTimeZoneTable* zones);
    const CICalTime& GetEnd(CICalTimeZoneTable* zones);
    int32_t WriteMatching(const char* name, CBinStr& out, const char* separator) const;
    int32_t CollectValues(const char* name, std::vector<std::string>& list) const;
    // The lines up to the END line, the alarm block, the END line and a
    // blank line.
    void Write(CBinStr& out) const;

    // The start and end read at parse time; null once edited or for a new
    // component.
    const CICalTime& ParsedStart() const { return parsedStart_; }
    const CICalTime& ParsedEnd() const { return parsedEnd_; }
    void MarkEdited();

private:
    CICalTime startHolder_;
    CICalTime endHolder_;
    CICalTime parsedStart_;
    CICalTime parsedEnd_;
    CCalendarPropertyList main_;
    CCalendarPropertyList alarm_;
};
