// The recurrence of a calendar item (its first component): its rule, extra
// and excluded dates, stepping through its occurrences and moving the
// excluded dates with the series.
#pragma once

#include <cstdint>
#include <string>

class CCalendarItem;
class CCalendarDate;
struct CICalTime;
class CRecurrenceIterator;

class CCalendarItemRecurrence {
public:
    explicit CCalendarItemRecurrence(CCalendarItem& item) : item(item) {}
    CCalendarItemRecurrence(const CCalendarItemRecurrence&) = delete;
    CCalendarItemRecurrence& operator=(const CCalendarItemRecurrence&) = delete;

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
    friend class CCalendarItem;

    CCalendarItem& item;

    bool RemoveDates(const char* name, int mode, bool periods);
    // Moves the excluded dates by the change of DTSTART from oldStart.
    void MoveExdates(const CICalTime& oldStart);
};
