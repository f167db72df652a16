// An editable calendar item (event, to-do, journal entry or note) read from
// iCalendar or vCalendar text: its components with their property lists,
// typed access to the common properties, attendees, alarms, recurrence
// (rules, extra and excluded dates, moving a series) and the writer back to
// text. Typed operations act on the first component.
#pragma once

#include "foundation/text/binstr.h"
#include "foundation/images/colour.h"
#include "message/email_address.h"
#include "users/calendar/calendar_component.h"
#include "users/calendar/ical_duration.h"
#include "users/calendar/ical_time.h"
#include "users/calendar/ical_time_zone_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCalendarDate;
class CRecurrenceIterator;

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
    // and whose value and parameters, when given, are equal ignoring case.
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

    // The system's own display properties.
    bool GetPosition(int32_t& x, int32_t& y);
    void SetPosition(int32_t x, int32_t y);
    bool GetOrder(int32_t& n);
    void SetOrder(int32_t n);
    bool GetColor(CColour& colour);
    void SetColor(const CColour& colour);

    // Attachments, organizer, contact and relations.
    int32_t GetAttachments(std::vector<std::string>& list);
    bool AddAttachment(const char* url);
    bool GetOrganizer(CEmailAddress& address);
    void SetOrganizer(const CEmailAddress& address);
    std::string GetContactName();
    std::string GetContactAddress();
    void SetContact(const char* name, const char* address);
    bool GetRelatedTo(const char* type, std::string& uid);
    void SetRelatedTo(const char* type, const char* uid);

    // The alarm.
    const char* GetTriggerText();
    void SetTrigger(const char* text);
    bool ResolveTrigger(const CICalTime& start, const CICalTime& end, CICalTime& time);
    bool GetTriggerTime(const CICalTime& start, const CICalTime& end, CICalDuration& duration);
    // 1 EMAIL, 2 DISPLAY, 3 AUDIO, 4 PROCEDURE; any other kind clears the alarm.
    void SetAction(int kind);
    bool ClearAlarm();
    void SetAlarmStart(const CICalTime& time);
    void SetAlarmEnd(const CICalTime& time);
    void SetAlarmDuration(const char* text);

    // Attendees: kCalendarOk, kCalendarBadArgument, kCalendarNotFound.
    int32_t CountAttendees();
    int GetAttendee(int32_t n, CCalendarAttendee& attendee);
    int FindAttendee(const CEmailAddress* address, CCalendarAttendee& attendee);
    int AddAttendee(const CCalendarAttendee& attendee);
    int SetAttendees(const std::vector<const CCalendarAttendee*>& list);
    void RemoveAttendees();
    int RemoveAttendee(const char* address);
    int SetAttendeeStatus(const CCalendarAttendee& attendee);

    // Recurrence.
    const char* GetRRule(int32_t index = 0);
    bool IsRecurring();
    bool GetRecurrenceId(std::string& text);
    bool ClearRecurrence();
    bool SetRecurrence(const char* rrule, const char* rdate);
    bool SetRecurrenceCount(int32_t n);
    // Sets iterator up for the series from startSeconds (DTSTART when 0).
    bool InitRecurrence(CRecurrenceIterator& iterator, int64_t startSeconds);
    bool AddExdate(const char* text);
    // n >= 0: excludes (add) or re-includes occurrence n, and with onward
    // every later one (at most 1000 looked at); n < 0: removes the |n|-th RDATE.
    bool ExcludeInstance(int32_t n, bool add, bool onward);
    // Re-includes the occurrence at start when the length matches the
    // item's, else adds an RDATE period.
    bool AddInstance(const CCalendarDate& start, const CCalendarDate* end);
    // 0 nothing, 1 those after DTSTART, 2 those before it, 3 all.
    bool RemoveExdates(int mode);
    bool RemoveRdates(int mode);

private:
    CEmailAddress contactAddress_;
    std::vector<std::unique_ptr<CCalendarComponent>> components_;
    CStr textBuffer_;
    std::unique_ptr<std::vector<std::string>> categories_;
    std::unique_ptr<CICalTimeZoneTable> ownZones_;
    CICalTimeZoneTable* zones_ = nullptr;

    CCalendarComponent& First();
    bool SetTimeProperty(int32_t nameLength, const char* name, const CICalTime& time);
    const char* DecodedText(const char* primary, int32_t primaryLength, int& charset, bool emptyWhenAbsent);
    void ReadAttendee(const CCalendarProperty& property, CCalendarAttendee& attendee) const;
    bool RemoveDates(const char* name, int mode, bool periods);
    void MoveExdates(const CICalTime& oldStart);
};
