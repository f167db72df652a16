// A recurrence rule (the value of RRULE and EXRULE): frequency, end, count,
// interval, week start and the nine BY lists, read from and written to the
// rule text.
#pragma once

#include "users/calendar/ical_time.h"

#include <cstdint>

class CBinStr;

enum : int32_t {
    kFreqSecondly = 0,
    kFreqMinutely = 1,
    kFreqHourly = 2,
    kFreqDaily = 3,
    kFreqWeekly = 4,
    kFreqMonthly = 5,
    kFreqYearly = 6,
    kFreqNone = 7,
};

// The BY list kinds, in the order of the lists.
enum : int {
    kBySecond = 0,
    kByMinute = 1,
    kByHour = 2,
    kByDay = 3,
    kByMonthDay = 4,
    kByYearDay = 5,
    kByWeekNo = 6,
    kByMonth = 7,
    kBySetPos = 8,
    kByListCount = 9,
};

// Ends a BY list that does not fill its capacity.
constexpr int16_t kByListEnd = 0x7F7F;

struct CRecurrence {
    int32_t frequency = 0;
    CICalTime until;       // null: no end date
    int32_t count = 0;     // 0: unlimited
    int16_t interval = 0;
    int32_t weekStart = 0; // 1 SU .. 7 SA; 0 when not recognised
    int16_t bySecond[61] = {};
    int16_t byMinute[61] = {};
    int16_t byHour[25] = {};
    int16_t byDay[364] = {};      // sign * (weekday + 8 * position)
    int16_t byMonthDay[32] = {};
    int16_t byYearDay[367] = {};
    int16_t byWeekNo[54] = {};
    int16_t byMonth[13] = {};
    int16_t bySetPos[367] = {};

    // Every field and slot 0.
    void Reset();
    // Frequency none, no end, interval 1, week start Monday, empty lists.
    void Clear();
    // Reads rule text (without "RRULE:"). Reading stops, keeping what was
    // read, at a clause without "=", with an empty or unknown name (names
    // are upper case). kCalendarMalformed for a null or empty text.
    int FromString(const char* text);
    // Appends the rule text; false (and out emptied) for frequency none.
    bool ToString(CBinStr& out) const;

    bool HasByRule(int kind) const;
    // The list of a kind; BYDAY for kByDay and any unknown kind.
    int16_t* GetByList(int kind);
    const int16_t* GetByList(int kind) const;
    // The number of slots of a kind's list.
    static int ByListCapacity(int kind);
    // The list whose clause name text begins with; BYDAY for any other name.
    int16_t* GetByListByName(const char* name);

    // The i-th value; false (value -1) past the list's end or for a stored -1.
    bool GetByMonthDay(int i, int& value) const;
    bool GetByMonth(int i, int& value) const;
    bool GetBySetPos(int i, int& value) const;
    // The i-th BYDAY value decoded; false (weekday -1) past the list's end.
    bool GetByDay(int i, int& weekday, int& position) const;

    static int ByDayWeekday(int value);
    static int ByDayPosition(int value);

    // The frequency keyword ("DAILY"), null for none.
    static const char* FrequencyName(int32_t frequency);
};
