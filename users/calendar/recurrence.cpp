/*
 * Reads the text of a recurrence rule into fixed arrays and writes it back. FromString clears the
 * rule, cuts the text at semicolons and hands list clauses to ParseByList, which closes a list
 * with kByListEnd; ToString and the getters stop at that mark. A BYDAY value packs weekday and
 * position into one number, which ByDayWeekday and ByDayPosition take apart again.
 */
#include "users/calendar/recurrence.h"

#include "foundation/text/binstr.h"
#include "users/calendar/calendar_result.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

const char* const kFrequencyNames[] = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
const char* const kWeekdayCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
const char* const kByClauseNames[kByListCount] = {"BYSECOND",  "BYMINUTE", "BYHOUR",  "BYDAY",   "BYMONTHDAY",
                                                  "BYYEARDAY", "BYWEEKNO", "BYMONTH", "BYSETPOS"};
// Slots per list, in the order of the kinds. These must match the array sizes in the class, since
// ParseByList writes up to this many values.
const int kByListCapacities[kByListCount] = {61, 61, 25, 364, 32, 367, 54, 13, 367};
const int kByListWritten[kByListCount] = {60, 60, 24, 7, 31, 366, 52, 12, 366};

// Decimal number after optional blanks and a sign; reading stops at the
// first non-digit; saturates far outside 32 bits.
int64_t ReadRuleNumber(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Digits past this bound are read but not added, so a long run of them cannot overflow.
        if (value < (int64_t{1} << 40))
            value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}

int WeekdayFromCode(const char* text)
{
    for (int i = 0; i < 7; ++i) {
        // Two letters decide, so text after them is ignored. The first must match before the
        // second is read, which keeps an empty text from being read past its end.
        if (text[0] == kWeekdayCodes[i][0] && text[0] && text[1] == kWeekdayCodes[i][1])
            return i + 1;
    }
    return 0;
}

// Clips instead of wrapping: COUNT=99999999999 becomes 2147483647, not some unrelated small
// number.
int32_t Clamp32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Fills list from its first slot with the comma-separated values.
void ParseByList(int16_t* list, int capacity, const std::string& value, bool byDay)
{
    int used = 0;
    size_t start = 0;
    // The test is <= so that an empty item still counts: "BYHOUR=" stores a single 0, and "1,"
    // stores 1 and 0.
    while (start <= value.size() && used < capacity) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        const std::string item = value.substr(start, comma - start);
        const char* p = item.c_str();
        int sign = 1;
        if (*p == '-') {
            sign = -1;
            ++p;
        } else if (*p == '+') {
            ++p;
        }
        int64_t stored = 0;
        if (byDay) {
            int64_t position = 0;
            while (*p >= '0' && *p <= '9') {
                if (position < 100000)
                    position = position * 10 + (*p - '0');
                ++p;
            }
            if (*p == ' ')
                ++p;
            // "2MO" becomes 2 + 8 * 2 = 18 and "-1FR" becomes -(6 + 8 * 1) = -14. An unknown
            // weekday counts as 0, so it stays recognisable after packing.
            stored = sign * (WeekdayFromCode(p) + 8 * position);
        } else {
            int64_t number = 0;
            while (*p >= '0' && *p <= '9') {
                if (number < 100000)
                    number = number * 10 + (*p - '0');
                ++p;
            }
            stored = sign * number;
        }
        list[used++] = static_cast<int16_t>(stored);
        // Marking the end after each value keeps the list well formed at any point. A list filled
        // to its capacity has no mark, so readers must also stop at the capacity.
        if (used < capacity)
            list[used] = kByListEnd;
        start = comma + 1;
        if (comma == value.size())
            break;
    }
}

}  // namespace

void CRecurrence::Reset()
{
    *this = CRecurrence();
}

void CRecurrence::Clear()
{
    // Reset leaves the slots at 0, which reads as a value. Only the end mark in the first slot
    // makes a list empty.
    Reset();
    frequency = kFreqNone;
    interval = 1;
    weekStart = 2;
    for (int kind = 0; kind < kByListCount; ++kind)
        GetByList(kind)[0] = kByListEnd;
}

int CRecurrence::FromString(const char* text)
{
    Clear();
    if (!text || !*text)
        return kCalendarMalformed;
    const std::string copy(text);
    size_t start = 0;
    while (start <= copy.size()) {
        size_t end = copy.find(';', start);
        if (end == std::string::npos)
            end = copy.size();
        const std::string clause = copy.substr(start, end - start);
        const size_t equals = clause.find('=');
        // A trailing semicolon also ends here: "FREQ=DAILY;" leaves an empty last clause, and the
        // rule read so far is kept.
        if (equals == std::string::npos || equals == 0)
            break;
        const std::string name = clause.substr(0, equals);
        const std::string value = clause.substr(equals + 1);
        if (name == "FREQ") {
            // The first recognised FREQ wins. An unknown word leaves the frequency at none, so a
            // later FREQ clause can still set it.
            if (frequency == kFreqNone) {
                for (int i = 0; i < 7; ++i) {
                    if (value == kFrequencyNames[i])
                        frequency = i;
                }
            }
        } else if (name == "COUNT") {
            count = Clamp32(ReadRuleNumber(value.c_str()));
        } else if (name == "UNTIL") {
            until.Parse(value.c_str());
        } else if (name == "INTERVAL") {
            // Only the low 16 bits are kept: 40000 becomes -25536, which CRecurrenceIterator::Init
            // refuses because it is below 1.
            interval = static_cast<int16_t>(static_cast<uint16_t>(ReadRuleNumber(value.c_str())));
        } else if (name == "WKST") {
            weekStart = WeekdayFromCode(value.c_str());
        } else {
            int kind = -1;
            for (int k = 0; k < kByListCount; ++k) {
                if (name == kByClauseNames[k])
                    kind = k;
            }
            if (kind < 0)
                break;
            ParseByList(GetByList(kind), kByListCapacities[kind], value, kind == kByDay);
        }
        if (end == copy.size())
            break;
        start = end + 1;
    }
    return kCalendarOk;
}

bool CRecurrence::ToString(CBinStr& out) const
{
    if (frequency < 0 || frequency >= kFreqNone) {
        out.Set(0, nullptr);
        return false;
    }
    out.AppendSz("FREQ=");
    out.AppendSz(kFrequencyNames[frequency]);
    if (until.year != 0) {
        out.AppendSz(";UNTIL=");
        until.FormatProperty(out);
    }
    if (count != 0) {
        out.AppendSz(";COUNT=");
        out.AppendLong(count);
    }
    if (interval != 0) {
        out.AppendSz(";INTERVAL=");
        out.AppendLong(interval);
    }
    for (int kind = 0; kind < kByListCount; ++kind) {
        if (!HasByRule(kind))
            continue;
        const int16_t* list = GetByList(kind);
        out.AppendChar(';');
        out.AppendSz(kByClauseNames[kind]);
        out.AppendChar('=');
        for (int i = 0; i < kByListWritten[kind] && list[i] != kByListEnd; ++i) {
            if (i > 0)
                out.AppendChar(',');
            if (kind == kByDay) {
                const int weekday = ByDayWeekday(list[i]);
                const int position = ByDayPosition(list[i]);
                if (position != 0)
                    out.AppendLong(position);
                if (weekday >= 1 && weekday <= 7)
                    out.AppendSz(kWeekdayCodes[weekday - 1]);
            } else {
                out.AppendLong(list[i]);
            }
        }
    }
    return true;
}

bool CRecurrence::HasByRule(int kind) const
{
    if (kind < 0 || kind >= kByListCount)
        return false;
    return GetByList(kind)[0] != kByListEnd;
}

int16_t* CRecurrence::GetByList(int kind)
{
    // Goes through the const overload so that the mapping from kind to array exists once. The cast
    // removes just the const that this line adds.
    return const_cast<int16_t*>(static_cast<const CRecurrence*>(this)->GetByList(kind));
}

const int16_t* CRecurrence::GetByList(int kind) const
{
    switch (kind) {
    case kBySecond:
        return bySecond;
    case kByMinute:
        return byMinute;
    case kByHour:
        return byHour;
    case kByMonthDay:
        return byMonthDay;
    case kByYearDay:
        return byYearDay;
    case kByWeekNo:
        return byWeekNo;
    case kByMonth:
        return byMonth;
    case kBySetPos:
        return bySetPos;
    default:
        // ByListCapacity falls back to BYDAY for an unknown kind as well, so a list and a capacity
        // asked for with the same kind belong together.
        return byDay;
    }
}

int CRecurrence::ByListCapacity(int kind)
{
    if (kind < 0 || kind >= kByListCount)
        return kByListCapacities[kByDay];
    return kByListCapacities[kind];
}

int16_t* CRecurrence::GetByListByName(const char* name)
{
    if (name) {
        for (int kind = 0; kind < kByListCount; ++kind) {
            // The table order matters here. BYMONTH is a prefix of BYMONTHDAY, so BYMONTHDAY has
            // to be tried first, or its list could not be reached by name.
            if (std::strncmp(name, kByClauseNames[kind], std::strlen(kByClauseNames[kind])) == 0)
                return GetByList(kind);
        }
    }
    return byDay;
}

namespace {

bool GetListValue(const int16_t* list, int capacity, int i, int& value)
{
    value = -1;
    // Earlier slots are not searched for the end mark, and slots behind it may hold 0 or old
    // values. Callers should count up from 0 and stop at the first false.
    if (i < 0 || i >= capacity || list[i] == kByListEnd || list[i] == -1)
        return false;
    value = list[i];
    return true;
}

}  // namespace

bool CRecurrence::GetByMonthDay(int i, int& value) const
{
    return GetListValue(byMonthDay, 32, i, value);
}

bool CRecurrence::GetByMonth(int i, int& value) const
{
    return GetListValue(byMonth, 13, i, value);
}

bool CRecurrence::GetBySetPos(int i, int& value) const
{
    return GetListValue(bySetPos, 367, i, value);
}

bool CRecurrence::GetByDay(int i, int& weekday, int& position) const
{
    weekday = -1;
    position = 0;
    if (i < 0 || i >= 364 || byDay[i] == kByListEnd)
        return false;
    weekday = ByDayWeekday(byDay[i]);
    position = ByDayPosition(byDay[i]);
    return true;
}

int CRecurrence::ByDayWeekday(int value)
{
    // The sign is dropped before the remainder is taken, because % keeps it in C++: -14 gives 14 %
    // 8 = 6, Friday, where -14 % 8 would give -6.
    return (value < 0 ? -value : value) % 8;
}

int CRecurrence::ByDayPosition(int value)
{
    const int magnitude = value < 0 ? -value : value;
    // Removes the weekday before dividing: 18 gives (18 - 2) / 8 = 2, and -14 gives (14 - 6) / 8 =
    // 1, returned as -1.
    const int position = (magnitude - magnitude % 8) / 8;
    return value < 0 ? -position : position;
}

const char* CRecurrence::FrequencyName(int32_t frequency)
{
    return frequency >= 0 && frequency < kFreqNone ? kFrequencyNames[frequency] : nullptr;
}
