// One component of a calendar text (an event, a to-do, a time zone ...):
// its content lines unfolded in place, the lines of its alarms set aside,
// and property lookup by name prefix with parameters, TEXT unescaping and
// times with their zones resolved.
#pragma once

#include "users/calendar/ical_duration.h"
#include "users/calendar/ical_line_buffer.h"
#include "users/calendar/ical_time.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBinStr;
class CICalendar;
class CICalTimeZoneTable;

class CICalComponent {
public:
    // An event-kind component reads DTSTART and DTEND into start and end
    // when it is prepared.
    explicit CICalComponent(bool eventKind = true) : eventKind_(eventKind) {}
    CICalComponent(const CICalComponent&) = delete;
    CICalComponent& operator=(const CICalComponent&) = delete;
    virtual ~CICalComponent();

    CICalTime start;
    CICalTime end;

    int Kind() const { return kind_; }
    bool IsPrepared() const { return prepared_; }
    CICalendar* Calendar() const { return calendar_; }

    // The text after the name in the first line beginning with name
    // (ignoring case), from the alarm lines with fromAlarms; null when absent.
    const char* GetProperty(int32_t nameLength, const char* name, bool fromAlarms = false);
    // The same line split into parameters (without the leading ";") and
    // value, the value unescaped on request; false when absent. A name ending
    // in ":" also finds lines with parameters.
    bool GetPropertyWithParams(int32_t nameLength, const char* name, std::string& params, std::string& value,
                               bool fromAlarms = false, bool unescape = false);
    // A date or date-time property with its TZID resolved in zones (or, when
    // null, through the calendar and the registry); 0 whether found or not.
    int GetTimeProperty(CICalTimeZoneTable* zones, int32_t nameLength, const char* name, CICalTime& time,
                        bool fromAlarms = false);
    // Cuts the lines once and sets the alarm lines aside.
    void Prepare();
    void ReadStartEnd();
    // The text after the name of every matching line; the count.
    int32_t CollectValues(int32_t nameLength, const char* name, std::vector<std::string>& list);
    // Appends every matching value and the separator; the count.
    int32_t WriteValues(int32_t nameLength, const char* name, CBinStr& out, int32_t separatorLength,
                        const char* separator);
    const char* GetLine(int32_t index, bool fromAlarms = false);
    int32_t LineCount(bool fromAlarms = false);

    // New lines owning text (a heap buffer of length bytes plus one);
    // *text becomes null. The prepared flag stays.
    void SetText(int kind, int32_t length, char** text);
    // New lines borrowing the calendar's text; the kind from name.
    void SetBorrowedText(CICalendar* calendar, const char* name, int32_t length, char* text);
    // New lines owning the string's buffer; not prepared.
    void SetTextFromString(CStr& text);
    // Copies borrowed text into a buffer of the component's own.
    void MakeOwnCopy();
    // Appends the raw text while the component is not prepared.
    void WriteRaw(CBinStr& out) const;

    // TRANSP: 1 for "OPAQUE", else 0.
    int GetTransparency();
    // CLASS: PUBLIC 1, PRIVATE 2, CONFIDENTIAL 3; anything else 2.
    int GetClass();
    CICalDuration GetDuration();
    const char* GetDescription();
    const char* GetUID();
    // True with a non-empty RDATE or RRULE.
    bool HasRecurrence();
    // Alarm ACTION: EMAIL 1, DISPLAY 2, AUDIO 3, other 4, absent 0.
    int GetAlarmAction();
    int32_t GetIntegerProperty(int32_t nameLength, const char* name);

private:
    bool eventKind_;
    bool prepared_ = false;
    int kind_ = 1;
    std::unique_ptr<CICalLineBuffer> lines_;
    std::vector<std::string> alarmLines_;
    CICalendar* calendar_ = nullptr;  // not owned

    const char* FindLine(int32_t nameLength, const char* name, bool fromAlarms);
};

// Splits the text after a property name into parameters and value.
void SplitParamsAndValue(const char* text, std::string& params, std::string& value, bool unescape);
// A time from a property's parameters and value: a leading TZID parameter
// is looked up in zones when given, else through FindZone of calendar (or
// the registry when calendar is null).
void ParseZonedTime(CICalTimeZoneTable* zones, CICalendar* calendar, const std::string& params, const char* value,
                    CICalTime& time);
// The same from the text after the property name (";TZID=...:value" or
// ":value"); false without ":".
bool ParseZonedProperty(CICalTimeZoneTable* zones, CICalendar* calendar, const char* text, CICalTime& time);
