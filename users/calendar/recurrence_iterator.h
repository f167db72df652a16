// Turns a recurrence rule and a start time into the rule's occurrences, one
// per call of Next: a candidate time is stepped field by field, BY lists
// expand or limit it by frequency, and a yearly rule computes the days of a
// whole year at once.
//
// Weeks begin on Sunday whatever the rule's WKST says, except where BYSETPOS
// picks from the instances of each week of a weekly rule: that set begins
// on WKST (Monday when the rule names none), as RFC 5545 counts it. In
// rules of a yearly period and finer, BYSETPOS picks positions in the set of
// instances of each period (each day of a daily rule ...). Next gives up with
// the null time after a budget of candidate steps without an occurrence, so
// a rule that selects nothing cannot hold a caller for long.
#pragma once

#include "users/calendar/ical_time.h"
#include "users/calendar/recurrence.h"

#include <cstdint>
#include <deque>

class CRecurrenceIterator {
public:
    // Candidate steps one call of Next may take before it gives up.
    static constexpr int64_t kDefaultStepBudget = 2000000;
    // Occurrences stop at the end of this year.
    static constexpr int kLastYear = 9999;

    CRecurrenceIterator();
    virtual ~CRecurrenceIterator();

    // Sets the iterator up for rule from start. kCalendarMalformed (and no
    // occurrences) for an interval below 1, a frequency with list
    // combinations that make no sense (BYYEARDAY with another date list,
    // BYWEEKNO with BYMONTH or BYMONTHDAY, BYWEEKNO alone in a monthly rule,
    // BYMONTHDAY alone in a weekly rule, BYYEARDAY alone outside a yearly
    // rule), a BYDAY value without a known weekday, a start with a field out
    // of range, or a monthly BYDAY value that names no day of the start's
    // month.
    int Init(const CRecurrence& rule, const CICalTime& start);
    // The next occurrence (with the start's flags and zone), or the null
    // time once the count, the end date, the last year or the step budget
    // is reached; after that every call gives the null time. The first call
    // gives the start itself when the set-up left the candidate there.
    CICalTime Next();
    void SetStepBudget(int64_t steps) { stepBudget_ = steps; }

private:
    CICalTime start_;
    CICalTime current_;
    CRecurrence rule_;
    int32_t occurrenceCount_ = 0;
    int16_t days_[366] = {};
    int32_t dayCursor_ = 0;
    int32_t cursors_[kByListCount] = {};
    int32_t hasData_[kByListCount] = {};
    int16_t* lists_[kByListCount] = {};
    bool ready_ = false;
    // Whether the monthly candidate's day is selected; the finer steps
    // within that day keep it.
    bool monthDayValid_ = true;
    int64_t stepBudget_ = kDefaultStepBudget;
    // BYSETPOS in a secondly to weekly rule: occurrences come from the sets
    // of instances, one period at a time.
    bool setsByPeriod_ = false;
    bool startGiven_ = false;   // the start went in as the first candidate
    bool candidateHeld_ = false;
    bool candidatesEnded_ = false;
    CICalTime heldCandidate_;   // the first instance of the next period
    std::deque<CICalTime> picked_;

    int MapEntry(int kind) const;
    int ListLength(int kind) const;
    int ListValue(int kind, int index) const { return lists_[kind][index]; }
    void SortLists();
    void SetupDefaults(int kind, int ownFrequency, int startValue, int8_t& currentField);
    bool HasTwoByRules(int first, int second) const;
    bool HasOnlyByRule(int kind) const;
    bool ChecksRefuse() const;
    // A start with every field in range.
    static bool IsUsableStart(const CICalTime& start);
    // Every BYDAY value names a weekday.
    bool ByDayWeekdaysKnown() const;

    // Fills the day array with the year's days in time order; false when
    // the year gives none.
    bool ExpandYearDays(int64_t year);
    void ExpandByDay(int64_t year, int16_t* out, int& used) const;
    // Moves to the first later year (by the interval) that has days; false
    // past the last year.
    bool AdvanceToYearWithDays(int64_t year);

    // Moves the candidate to the next instance the rule gives before
    // BYSETPOS; false (the iterator spent) past the budget or the last year.
    bool StepToInstance();
    // The next instance for the sets, the start first; false at the end.
    bool NextInstance(CICalTime& out, int64_t& budget);
    // Fills picked_ from the next periods' sets until one picks something;
    // false when the instances end first.
    bool PickFromNextSets();
    // Which period of the frequency t lies in.
    int64_t PeriodOf(const CICalTime& t) const;
    // The most instances a period's set can hold; 0 when it is unbounded
    // for this purpose.
    int64_t LargestSet() const;

    int NextSecond();
    int NextMinute();
    int NextHour();
    void NextDay();
    int NextWeekdayByWeek();
    int NextWeek();
    bool NextMonth();
    // Moves the monthly candidate to its next day; whether that day is selected.
    bool StepMonthDay();
    int NextYear();
    // Advances a BY list's cursor; true when it wrapped to the first value.
    bool AdvanceCursor(int kind);
    void IncrementMonth();

    bool CheckContractingRules() const;
    bool CheckContractRestriction(int kind, int value) const;
    bool IsDayInByDay(const CICalTime& date) const;
    bool MatchesDayAndMonthDay(const CICalTime& date) const;
    bool CheckSetPosition(int k) const;
    // A BYMONTHDAY value as a day of the month of date (negative counts back).
    static int ResolveMonthDay(int value, int daysInMonth);
};
