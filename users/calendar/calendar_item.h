// An editable calendar item (event, to-do, journal entry or note) read from
// iCalendar or vCalendar text: its components with their property lists,
// typed access to the common properties, attendees, alarms, recurrence
// (rules, extra and excluded dates, moving a series) and the writer back to
// text. Typed operations act on the first component; the display
// properties, the people, the alarm and the recurrence are parts of their
// own (Display, People, Alarm, Recurrence).
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/images/colour.h"
#include "message/email_address.h"
#include "users/calendar/calendar_component.h"
#include "users/calendar/calendar_item_alarm.h"
#include "users/calendar/calendar_item_display.h"
#include "users/calendar/calendar_item_people.h"
#include "users/calendar/calendar_item_recurrence.h"
#include "users/calendar/ical_duration.h"
#include "users/calendar/ical_time.h"
#include "users/calendar/ical_time_zone_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>


// One attendee: role, RSVP and participation status as written, and the address.
struct CCalendarAttendee {
    std::string role;
    std::string rsvp;
    std::string partStat;
    CEmailAddress address;

    void Clear();
};

// Character sets a property text may declare.
enum : int { kCalendarCharsetLatin1 = 1, kCalendarCharsetUtf8 = 2 };

// The names whose change raises SEQUENCE.
bool IsSchedulingProperty(const std::string& name);

class CCalendarItem {
public:
    CCalendarItem();
    CCalendarItem(const CCalendarItem&) = delete;
    CCalendarItem& operator=(const CCalendarItem&) = delete;
    virtual ~CCalendarItem();

    // Reads the text into an item without components (with components:
    // kCalendarOk and nothing done); kCalendarMalformed when the text holds
    // no component.
    int Parse(const char* text);
    // Lends a zone table that TZIDs resolve in and new zones are added to;
    // the item then no longer owns one.
    void UseZoneTable(CICalTimeZoneTable* table);
    CICalTimeZoneTable* ZoneTable() const { return zones_; }
    // The components one after the other, blank lines between them, trimmed.
    void Write(CBinStr& out);
    int32_t ComponentCount() const { return static_cast<int32_t>(components_.size()); }

    // The kind of the first component's BEGIN value; 1 without one.
    int GetKind();
    // Makes BEGIN and END name the kind; true when anything changed.
    bool SetKind(const char* name);

    // Component i's list (null past the last component); an item without
    // components gets an empty one first.
    CCalendarPropertyList* GetComponentProperties(int32_t index, bool alarm);
    CCalendarPropertyList* GetProperties(int32_t index) { return GetComponentProperties(index, false); }
    CCalendarPropertyList* GetAlarmProperties(int32_t index) { return GetComponentProperties(index, true); }

    const char* GetValue(int32_t nameLength, const char* name, bool alarm = false);
    CCalendarProperty* FindPropertyObject(int32_t nameLength, const char* name, bool alarm = false);
    bool GetValueAndParams(int32_t nameLength, const char* name, std::string& value, std::string& params,
                           bool alarm = false, bool unescape = false);
    // Replaces the first property of the name (unless append) with the new
    // one, inserted before the END line (alarm: appended to the alarm list);
    // a scheduling property raises SEQUENCE first. False when the property
    // already had that value and those parameters.
    bool SetProperty(int32_t nameLength, const char* name, const char* params, const char* value, bool alarm = false,
                     bool append = false, bool escape = false);
    // Inserts a property before the END line; nothing replaced, SEQUENCE kept.
    void AddProperty(int32_t nameLength, const char* name, int32_t paramsLength, const char* params,
                     int32_t valueLength, const char* value);
    // Index of the first property whose name begins with name (ignoring case)
    // and whose value and parameters, when given, are equal ignoring case;
    // kCalendarNoIndex when none is.
    int32_t FindProperty(int32_t nameLength, const char* name, const char* params, const char* value,
                         bool alarm = false);
    // Removes the first property whose name begins with name (exact case) and
    // whose value and parameters, when given, are equal.
    bool RemoveProperty(int32_t nameLength, const char* name, const char* params, const char* value,
                        bool alarm = false);
    // Removes the n-th such property, counting from 1.
    bool RemoveNthProperty(int32_t nameLength, const char* name, int32_t n, bool alarm = false);
    void RemoveProperties(int32_t nameLength, const char* name, bool alarm = false);
    // Takes value out of every comma list of the name; a property holding
    // exactly the value goes. True when anything changed.
    bool RemoveListValue(int32_t nameLength, const char* name, int32_t valueLength, const char* value);
    // SEQUENCE plus one, or 0 when absent.
    bool IncrementSequence();

    // Times.
    CICalTime GetStart(int32_t index = 0);
    CICalTime GetEnd(int32_t index = 0);
    CICalTime GetParsedStart() const;
    CICalTime GetParsedEnd() const;
    bool SetEnd(const CICalTime& time);
    // Sets DTSTART; excluded dates move with the series.
    bool SetStart(const CICalTime& time);
    void SetAllDay(bool allDay);
    bool IsAllDay();
    CICalTime GetDue();
    CICalTime GetCompleted();

    // Status and progress.
    const char* GetStatus();
    void SetStatus(const char* text);
    int32_t GetPercentComplete();
    void SetPercentComplete(int32_t n);
    void SetProgress(int32_t n);
    void MarkCompleted();
    bool IsCompleted();
    int32_t GetPriority();
    void SetPriority(int32_t n);
    void ClearPriority();
    // PUBLIC 1, PRIVATE 2, CONFIDENTIAL 3 (exact case), else 0.
    int GetClass();
    void SetClass(int n);
    bool IsOpaque();
    void SetOpaque(bool opaque);
    // CLASS, TRANSP and the three time stamps of a new item.
    void SetDefaults();

    // Texts.
    const std::vector<std::string>* GetCategories();
    void SetCategories(const std::vector<std::string>& list);
    void SetCategoriesText(const char* text);
    void AddCategory(const char* text);
    // DESCRIPTION (else BODY) decoded and unescaped; valid until the next
    // call; null when neither exists.
    const char* GetDescription(int& charset);
    // SUMMARY (else BODY) the same way; empty when neither exists.
    const char* GetSummary(int& charset);
    void SetDescription(const char* text);
    const char* GetDurationText();
    CICalDuration GetDuration();

    // Attachments.
    int32_t GetAttachments(std::vector<std::string>& list);
    bool AddAttachment(const char* url);
    // The item's parts.
    CCalendarItemDisplay& Display() { return display_; }
    CCalendarItemPeople& People() { return people_; }
    CCalendarItemAlarm& Alarm() { return alarm_; }
    CCalendarItemRecurrence& Recurrence() { return recurrence_; }

private:
    friend class CCalendarItemPeople;
    friend class CCalendarItemAlarm;
    friend class CCalendarItemRecurrence;

    CCalendarItemDisplay display_{*this};
    CCalendarItemPeople people_{*this};
    CCalendarItemAlarm alarm_{*this};
    CCalendarItemRecurrence recurrence_{*this};
    std::vector<std::unique_ptr<CCalendarComponent>> components_;
    CStr textBuffer_;
    std::unique_ptr<std::vector<std::string>> categories_;
    std::unique_ptr<CICalTimeZoneTable> ownZones_;
    CICalTimeZoneTable* zones_ = nullptr;

    CCalendarComponent& First();
    bool SetTimeProperty(int32_t nameLength, const char* name, const CICalTime& time);
    const char* DecodedText(const char* primary, int32_t primaryLength, int& charset, bool emptyWhenAbsent);
};
