/*
 * Walks the occurrences of a recurrence rule in turn, from a start time on. Init copies the rule,
 * sorts its lists, fills gaps from the start and puts current_ on a first candidate; Next then
 * moves current_ until a candidate passes the limiting lists. Expanding lists are walked with
 * cursors that carry into the next larger unit, like the digits of a clock. With BYSETPOS,
 * secondly to weekly rules first gather a period's candidates and then queue the chosen ones. Init
 * must succeed before Next gives anything; an empty time from Next means there is no further
 * occurrence.
 */
#include "users/calendar/recurrence_iterator.h"

#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_date_math.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Per frequency and list kind (BYSECOND .. BYMONTH): 1 limits, 2 expands,
// 3 not allowed; 2 and 3 both leave candidates alone.
const int kExpansionMap[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 1, 1, 1, 1, 1},
    {2, 2, 2, 2, 3, 3, 1, 1}, {2, 2, 2, 2, 2, 3, 3, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0},
};

// The lists that choose dates. The time lists and BYSETPOS are left out, so HasTwoByRules and
// HasOnlyByRule give the same answer with or without them.
const int kDateLists[] = {kByDay, kByMonthDay, kByYearDay, kByWeekNo, kByMonth};

int DayOfYearIn(int64_t year, int month, int day)
{
    CICalTime t;
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<int8_t>(month);
    t.day = static_cast<int8_t>(day);
    return DayOfYear(t);
}

}  // namespace

CRecurrenceIterator::CRecurrenceIterator()
{
    rule_.Reset();
}

CRecurrenceIterator::~CRecurrenceIterator() = default;

int CRecurrenceIterator::MapEntry(int kind) const
{
    // BYSETPOS has no column in the table. It gets 0 here, which neither limits nor expands.
    if (kind < 0 || kind > kByMonth || rule_.frequency < 0 || rule_.frequency > kFreqNone)
        return 0;
    return kExpansionMap[rule_.frequency][kind];
}

int CRecurrenceIterator::ListLength(int kind) const
{
    const int capacity = CRecurrence::ByListCapacity(kind);
    int n = 0;
    // The capacity test comes first because a completely filled list has no end mark to stop at.
    while (n < capacity && lists_[kind][n] != kByListEnd)
        ++n;
    return n;
}

void CRecurrenceIterator::SortLists()
{
    // Expanding lists are walked in order, so they are put in time order
    // (and repeated values dropped) once here.
    auto sortList = [this](int kind, auto key) {
        // lists_ points into rule_, this object's own copy, so sorting here and the defaults
        // filled in later do not change the caller's rule.
        int16_t* list = lists_[kind];
        const int n = ListLength(kind);
        std::stable_sort(list, list + n, [&](int16_t a, int16_t b) { return key(a) < key(b); });
        const int unique = static_cast<int>(std::unique(list, list + n) - list);
        if (unique < CRecurrence::ByListCapacity(kind))
            list[unique] = kByListEnd;
    };
    const auto plain = [](int16_t v) { return static_cast<int>(v); };
    sortList(kBySecond, plain);
    sortList(kByMinute, plain);
    sortList(kByHour, plain);
    sortList(kByMonth, plain);
    // Negative days are placed as in a 31-day month: -1 sorts as 31 and -31 as 1.
    sortList(kByMonthDay, [](int16_t v) { return v > 0 ? static_cast<int>(v) : 32 + v; });
    // Only weekly rules walk BYDAY with a cursor. The others scan days and test them against the
    // list, where its order plays no part.
    if (rule_.frequency == kFreqWeekly)
        sortList(kByDay, [](int16_t v) { return CRecurrence::ByDayWeekday(v); });
}

// Gives a list that does not limit at least one value and moves the matching field of current_ to
// the list's first value. The list must already be sorted, so that this value is the earliest.
void CRecurrenceIterator::SetupDefaults(int kind, int ownFrequency, int startValue, int8_t& currentField)
{
    int16_t* list = lists_[kind];
    // A limiting list stays empty on purpose: an hourly rule without BYHOUR must step by its
    // interval and not be tied to the start's hour.
    if (list[0] == kByListEnd && MapEntry(kind) != 1) {
        list[0] = static_cast<int16_t>(startValue);
        list[1] = kByListEnd;
    }
    // May put current_ before the start: a daily rule from 09:00 with BYHOUR=8,10 begins at 08:00.
    // Next and StepToInstance leave out such early candidates.
    if (rule_.frequency != ownFrequency && MapEntry(kind) != 1 && list[0] != kByListEnd) {
        int value = list[0];
        if (kind == kByMonthDay)
            value = ResolveMonthDay(value, DaysInMonth(current_.month, current_.year));
        currentField = static_cast<int8_t>(value);
    }
}

// True only if the given date lists are exactly these two; a third one, or a missing one, makes it
// false. Passing the same kind twice asks for that list alone.
bool CRecurrenceIterator::HasTwoByRules(int first, int second) const
{
    for (int kind : kDateLists) {
        const bool wanted = kind == first || kind == second;
        if ((hasData_[kind] != 0) != wanted)
            return false;
    }
    return true;
}

bool CRecurrenceIterator::HasOnlyByRule(int kind) const
{
    return HasTwoByRules(kind, kind);
}

bool CRecurrenceIterator::IsUsableStart(const CICalTime& start)
{
    // The month is checked before DaysInMonth is asked about it, so the order of the tests
    // matters.
    return start.year >= 1 && start.year <= kLastYear && start.month >= 1 && start.month <= 12 && start.day >= 1 &&
           start.day <= DaysInMonth(start.month, start.year) && start.hour >= 0 && start.hour <= 23 &&
           start.minute >= 0 && start.minute <= 59 && start.second >= 0 && start.second <= 59;
}

// An entry whose weekday letters were not recognised carries weekday 0. A single one of these
// makes Init refuse the rule.
bool CRecurrenceIterator::ByDayWeekdaysKnown() const
{
    const int n = ListLength(kByDay);
    for (int j = 0; j < n; ++j) {
        const int w = CRecurrence::ByDayWeekday(lists_[kByDay][j]);
        if (w < 1 || w > 7)
            return false;
    }
    return true;
}

bool CRecurrenceIterator::ChecksRefuse() const
{
    // ExpandYearDays has no case for any of these pairs. They are refused for the other
    // frequencies too.
    if (HasTwoByRules(kByYearDay, kByMonth) || HasTwoByRules(kByYearDay, kByWeekNo) ||
        HasTwoByRules(kByYearDay, kByMonthDay) || HasTwoByRules(kByYearDay, kByDay) ||
        HasTwoByRules(kByWeekNo, kByMonth) || HasTwoByRules(kByWeekNo, kByMonthDay))
        return true;
    if (rule_.frequency == kFreqMonthly && HasOnlyByRule(kByWeekNo))
        return true;
    if (rule_.frequency == kFreqWeekly && HasOnlyByRule(kByMonthDay))
        return true;
    // BYYEARDAY as the only date list is accepted for yearly rules alone.
    return rule_.frequency != kFreqYearly && HasOnlyByRule(kByYearDay);
}

int CRecurrenceIterator::Init(const CRecurrence& rule, const CICalTime& start)
{
    // Cleared first, so that any early return below leaves an iterator whose Next gives nothing.
    ready_ = false;
    rule_ = rule;
    start_ = start;
    current_ = start;
    occurrenceCount_ = 0;
    dayCursor_ = 0;
    for (int kind = 0; kind < kByListCount; ++kind) {
        lists_[kind] = rule_.GetByList(kind);
        cursors_[kind] = 0;
        // Recorded before SetupDefaults fills empty lists. From then on hasData_ is the only way
        // to tell a list given in the rule from one filled in from the start.
        hasData_[kind] = lists_[kind][0] != kByListEnd ? 1 : 0;
    }
    // The interval must be at least 1 because AdvanceToYearWithDays adds it until a year fits;
    // with 0 that loop might never end.
    if (rule_.interval < 1 || ChecksRefuse() || !IsUsableStart(start) || !ByDayWeekdaysKnown())
        return kCalendarMalformed;
    // Sorting has to come before the defaults, which take the first value of a list as its
    // earliest.
    SortLists();
    SetupDefaults(kBySecond, kFreqSecondly, start_.second, current_.second);
    SetupDefaults(kByMinute, kFreqMinutely, start_.minute, current_.minute);
    SetupDefaults(kByHour, kFreqHourly, start_.hour, current_.hour);
    SetupDefaults(kByMonthDay, kFreqDaily, start_.day, current_.day);
    SetupDefaults(kByMonth, kFreqMonthly, start_.month, current_.month);

    if (rule_.frequency == kFreqWeekly) {
        if (!hasData_[kByDay]) {
            // hasData_ stays 0 for this filled-in day, and NextWeekdayByWeek relies on that to
            // treat a single day as the whole week.
            lists_[kByDay][0] = static_cast<int16_t>(DayOfWeek(start_));
            lists_[kByDay][1] = kByListEnd;
        } else {
            // Moves to the first listed weekday of the same Sunday-based week, possibly backwards.
            // With a start on Wednesday (4) and BYDAY=MO,FR, d is 2 - 4 = -2; that Monday is
            // before the start, so Friday becomes the first occurrence.
            const int d = CRecurrence::ByDayWeekday(lists_[kByDay][0]) - DayOfWeek(current_);
            current_.Adjust(d, 0, 0, 0);
        }
    }
    if (rule_.frequency == kFreqYearly) {
        // If the start's own year has no matching day, the search goes on in steps of the
        // interval. Either way days_ then holds the days of current_.year.
        if (!ExpandYearDays(current_.year) && !AdvanceToYearWithDays(current_.year))
            return kCalendarOk;  // ready stays false: no occurrences at all
        const CICalTime first = TimeFromDayOfYear(days_[0], current_.year);
        current_.month = first.month;
        current_.day = first.day;
    }
    if (rule_.frequency == kFreqMonthly && hasData_[kByDay]) {
        // The first BYDAY entry decides the day from which StepMonthDay scans on.
        const int w = CRecurrence::ByDayWeekday(lists_[kByDay][0]);
        const int p = CRecurrence::ByDayPosition(lists_[kByDay][0]);
        const int dim = DaysInMonth(current_.month, current_.year);
        CICalTime probe = current_;
        int found = 0;
        // "MO" and "1MO" both count forward to the first Monday. A negative position counts back
        // from the month's last day, so "-1FR" stops at the last Friday.
        if (p >= 0) {
            int seen = 0;
            for (int d = 1; d <= dim && !found; ++d) {
                probe.day = static_cast<int8_t>(d);
                if (DayOfWeek(probe) == w && ++seen >= std::max(p, 1))
                    found = d;
            }
        } else {
            int seen = 0;
            for (int d = dim; d >= 1 && !found; --d) {
                probe.day = static_cast<int8_t>(d);
                if (DayOfWeek(probe) == w && ++seen >= -p)
                    found = d;
            }
        }
        if (!found)
            return kCalendarMalformed;
        current_.day = static_cast<int8_t>(found);
        // A start that the rule selects itself stays the first occurrence.
        probe.day = start_.day;
        // If BYMONTHDAY is given as well, the start has to satisfy both lists to be kept.
        const bool startSelected = hasData_[kByMonthDay] ? MatchesDayAndMonthDay(probe) : IsDayInByDay(probe);
        if (startSelected && probe.month == start_.month && probe.year == start_.year)
            current_.day = start_.day;
    }
    monthDayValid_ = true;
    ready_ = true;
    // Monthly and yearly rules are left out because they apply BYSETPOS while choosing days, in
    // StepMonthDay and ExpandYearDays.
    setsByPeriod_ = hasData_[kBySetPos] && rule_.frequency >= kFreqSecondly && rule_.frequency <= kFreqWeekly;
    startGiven_ = candidateHeld_ = candidatesEnded_ = false;
    picked_.clear();
    if (setsByPeriod_) {
        // No position within the largest set a period can hold: nothing is
        // ever picked, so there are no occurrences at all.
        const int64_t largest = LargestSet();
        bool reachable = false;
        for (int j = 0; j < ListLength(kBySetPos) && !reachable; ++j) {
            // A daily rule without time lists has sets of one, so BYSETPOS=2 can never match.
            // Finding that out here saves PickFromNextSets from using up its whole budget in vain.
            const int64_t position = lists_[kBySetPos][j];
            reachable = position != 0 && (position < 0 ? -position : position) <= largest;
        }
        if (!reachable)
            ready_ = false;
    }
    return kCalendarOk;
}

CICalTime CRecurrenceIterator::Next()
{
    const CICalTime none;
    if (!ready_)
        return none;
    if (rule_.count != 0 && occurrenceCount_ >= rule_.count)
        return none;
    if (!rule_.until.IsNull() && CICalTime::Compare(current_, rule_.until) > 0)
        return none;
    if (current_.year > kLastYear)
        return none;
    if (setsByPeriod_) {
        // One period can yield several picks. They are handed out one per call, and new sets are
        // built only when the queue is empty.
        if (picked_.empty() && !PickFromNextSets()) {
            ready_ = false;
            return none;
        }
        const CICalTime picked = picked_.front();
        picked_.pop_front();
        if (!rule_.until.IsNull() && CICalTime::Compare(picked, rule_.until) > 0) {
            ready_ = false;
            return none;
        }
        ++occurrenceCount_;
        return picked;
    }
    // The candidate from Init is given as it is, without a step and without CheckContractingRules,
    // provided it is not before the start. Otherwise the first step looks for the first
    // occurrence.
    if (occurrenceCount_ == 0 && CICalTime::Compare(current_, start_) >= 0) {
        ++occurrenceCount_;
        return current_;
    }
    if (!StepToInstance())
        return none;
    if (!rule_.until.IsNull() && CICalTime::Compare(current_, rule_.until) > 0)
        return none;
    ++occurrenceCount_;
    return current_;
}

// Steps current_ by frequency until a candidate is a real date, passes the limiting lists and is
// not before the start. On failure ready_ is cleared, so later calls to Next end at once.
bool CRecurrenceIterator::StepToInstance()
{
    for (int64_t steps = 0;; ++steps) {
        // Bounds the search for a rule whose lists never agree. A secondly rule would otherwise go
        // second by second up to kLastYear.
        if (steps >= stepBudget_) {
            ready_ = false;
            return false;
        }
        bool valid = true;
        switch (rule_.frequency) {
        case kFreqSecondly:
            NextSecond();
            break;
        case kFreqMinutely:
            NextMinute();
            break;
        case kFreqHourly:
            NextHour();
            break;
        case kFreqDaily:
            NextDay();
            break;
        case kFreqWeekly:
            NextWeek();
            break;
        case kFreqMonthly:
            valid = NextMonth();
            break;
        case kFreqYearly:
            NextYear();
            break;
        default:
            ready_ = false;
            return false;
        }
        // NextYear clears ready_ itself when no later year has a matching day, so the flag is
        // tested along with the year.
        if (!ready_ || current_.year > kLastYear) {
            ready_ = false;
            return false;
        }
        // A day the month lacks is skipped, not moved: BYMONTHDAY=31 gives nothing in April. valid
        // is false when NextMonth has stopped on a day that the rule does not select.
        if (!valid || current_.day < 1 || current_.day > DaysInMonth(current_.month, current_.year))
            continue;
        if (!CheckContractingRules() || CICalTime::Compare(current_, start_) < 0)
            continue;
        return true;
    }
}

// Supplies PickFromNextSets with candidates, the one from Init first if it is not before the
// start. The budget belongs to the caller and falls below 0 when it is used up, which tells that
// case from a real end.
bool CRecurrenceIterator::NextInstance(CICalTime& out, int64_t& budget)
{
    if (!startGiven_) {
        startGiven_ = true;
        if (CICalTime::Compare(current_, start_) >= 0) {
            out = current_;
            return true;
        }
    }
    if (--budget < 0 || !StepToInstance())
        return false;
    // Instances come in time order: past the end date none is left.
    if (!rule_.until.IsNull() && CICalTime::Compare(current_, rule_.until) > 0)
        return false;
    out = current_;
    return true;
}

// Numbers the period a time falls in, so that two candidates belong to the same set exactly when
// their numbers are equal.
int64_t CRecurrenceIterator::PeriodOf(const CICalTime& t) const
{
    const int64_t day = DaysFromCivil(t.year, t.month, t.day);
    switch (rule_.frequency) {
    case kFreqSecondly:
        return ((day * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
    case kFreqMinutely:
        return (day * 24 + t.hour) * 60 + t.minute;
    case kFreqHourly:
        return day * 24 + t.hour;
    case kFreqDaily:
        return day;
    default: {
        // A week start that was not recognised counts as Monday, the same default that Clear sets.
        const int weekStart = rule_.weekStart >= 1 && rule_.weekStart <= 7 ? rule_.weekStart : 2;
        // Gives the day number of the week's first day. With weeks from Monday (2), a Sunday (1)
        // goes back (1 - 2 + 7) % 7 = 6 days and a Wednesday (4) goes back 2.
        return day - (DayOfWeek(t) - weekStart + 7) % 7;
    }
    }
}

int64_t CRecurrenceIterator::LargestSet() const
{
    // A list not given in the rule counts as one value. With BYHOUR=8,12 and BYMINUTE=0,30 a daily
    // set holds at most 2 * 2 = 4 candidates, so position 5 is out of reach.
    auto count = [this](int kind) { return hasData_[kind] ? static_cast<int64_t>(ListLength(kind)) : 1; };
    switch (rule_.frequency) {
    case kFreqSecondly:
        return 1;
    case kFreqMinutely:
        return count(kBySecond);
    case kFreqHourly:
        return count(kBySecond) * count(kByMinute);
    case kFreqDaily:
        return count(kBySecond) * count(kByMinute) * count(kByHour);
    default:
        return 7 * count(kBySecond) * count(kByMinute) * count(kByHour);
    }
}

// Collects the candidates of one period after another until a set yields at least one pick. False
// means that nothing more will come from this call.
bool CRecurrenceIterator::PickFromNextSets()
{
    int64_t budget = stepBudget_;
    std::vector<CICalTime> set;
    while (picked_.empty()) {
        if (candidatesEnded_)
            return false;
        set.clear();
        if (!candidateHeld_ && !NextInstance(heldCandidate_, budget)) {
            candidatesEnded_ = true;
            return false;
        }
        candidateHeld_ = false;
        set.push_back(heldCandidate_);
        const int64_t period = PeriodOf(heldCandidate_);
        CICalTime next;
        for (;;) {
            if (!NextInstance(next, budget)) {
                candidatesEnded_ = true;
                break;
            }
            // The end of a period shows only when a candidate of the next one turns up. That
            // candidate is held and opens the following set; otherwise it would be lost.
            if (PeriodOf(next) != period) {
                heldCandidate_ = next;
                candidateHeld_ = true;
                break;
            }
            set.push_back(next);
        }
        const int n = static_cast<int>(set.size());
        for (int k = 1; k <= n; ++k) {
            // In a set of 4, the last candidate is both 4 and 4 - 4 - 1 = -1. The single test with
            // || queues it once even if the rule lists both positions.
            if (CheckSetPosition(k) || CheckSetPosition(k - n - 1))
                picked_.push_back(set[k - 1]);
        }
        // With the budget used up, picks from the last set still count, but no further set is
        // started.
        if (budget < 0)
            return !picked_.empty();
    }
    return true;
}

// Moves to the next value of a list and returns true when it wraps to the first. That is the carry
// for the next larger unit, so a list with one value carries on each call.
bool CRecurrenceIterator::AdvanceCursor(int kind)
{
    const int capacity = CRecurrence::ByListCapacity(kind);
    ++cursors_[kind];
    if (cursors_[kind] >= capacity || lists_[kind][cursors_[kind]] == kByListEnd) {
        cursors_[kind] = 0;
        return true;
    }
    return false;
}

int CRecurrenceIterator::NextSecond()
{
    // The list can be empty only where it would limit, that is, in a secondly rule. Then the
    // interval does the stepping, and no carry goes up.
    if (lists_[kBySecond][0] == kByListEnd) {
        if (rule_.frequency == kFreqSecondly)
            current_.Adjust(0, 0, 0, rule_.interval);
        return 0;
    }
    const bool wrapped = AdvanceCursor(kBySecond);
    current_.second = static_cast<int8_t>(ListValue(kBySecond, cursors_[kBySecond]));
    // No larger unit is stepped for a secondly rule, so the wrap has to move on to the next minute
    // here.
    if (wrapped && rule_.frequency == kFreqSecondly)
        current_.Adjust(0, 0, 1, 0);
    return wrapped ? 1 : 0;
}

int CRecurrenceIterator::NextMinute()
{
    // Minutes move only after the seconds have been through their whole list; until then the new
    // second alone makes the next candidate.
    if (!NextSecond())
        return 0;
    if (lists_[kByMinute][0] == kByListEnd) {
        if (rule_.frequency == kFreqMinutely)
            current_.Adjust(0, 0, rule_.interval, 0);
        return 0;
    }
    const bool wrapped = AdvanceCursor(kByMinute);
    current_.minute = static_cast<int8_t>(ListValue(kByMinute, cursors_[kByMinute]));
    if (wrapped && rule_.frequency == kFreqMinutely)
        current_.Adjust(0, 1, 0, 0);
    return wrapped ? 1 : 0;
}

int CRecurrenceIterator::NextHour()
{
    if (!NextMinute())
        return 0;
    // As with seconds and minutes, an empty list means that this is the rule's own unit, to be
    // stepped by the interval.
    if (lists_[kByHour][0] == kByListEnd) {
        if (rule_.frequency == kFreqHourly)
            current_.Adjust(0, rule_.interval, 0, 0);
        return 0;
    }
    const bool wrapped = AdvanceCursor(kByHour);
    current_.hour = static_cast<int8_t>(ListValue(kByHour, cursors_[kByHour]));
    // The hour is already back at the first listed one, so adding a day gives that hour on the
    // next day.
    if (wrapped && rule_.frequency == kFreqHourly)
        current_.Adjust(1, 0, 0, 0);
    return wrapped ? 1 : 0;
}

void CRecurrenceIterator::NextDay()
{
    // The date stays until the day's times are used up: with BYHOUR=8,12 the rule gives 08:00,
    // then 12:00, and only then moves on by the interval.
    if (NextHour())
        current_.Adjust(rule_.frequency == kFreqDaily ? rule_.interval : 1, 0, 0, 0);
}

int CRecurrenceIterator::NextWeekdayByWeek()
{
    if (!NextHour())
        return 0;
    // Without BYDAY the week has a single day, so finishing its times finishes the week.
    if (!hasData_[kByDay])
        return 1;
    bool end = false;
    int w = 0;
    int s = 0;
    for (;;) {
        // AdvanceCursor stands first so that it runs on each pass, even when end is already true.
        end = AdvanceCursor(kByDay) || end;
        w = CRecurrence::ByDayWeekday(ListValue(kByDay, cursors_[kByDay]));
        s = StartDayOfYearOfWeek(current_);
        // A week that begins in the previous year has day numbers below 1. Such a weekday is
        // passed over, unless the list has wrapped: then the date is just the base from which
        // NextWeek moves on.
        if (s + w - 1 < 1 && !end)
            continue;
        break;
    }
    // The week may cross a year's end, so the year is taken from the result along with month and
    // day.
    const CICalTime date = TimeFromDayOfYear(s + w - 1, current_.year);
    current_.year = date.year;
    current_.month = date.month;
    current_.day = date.day;
    return end ? 1 : 0;
}

int CRecurrenceIterator::NextWeek()
{
    if (!NextWeekdayByWeek())
        return 0;
    // After the wrap current_ stands on the first listed weekday of the finished week, so adding
    // whole weeks lands on that same weekday.
    current_.Adjust(7 * static_cast<int64_t>(rule_.interval), 0, 0, 0);
    return 1;
}

void CRecurrenceIterator::IncrementMonth()
{
    current_.AddMonths(rule_.frequency == kFreqMonthly ? rule_.interval : 1);
}

bool CRecurrenceIterator::NextMonth()
{
    // Another time on the same day is as good as the day itself. If StepMonthDay stopped on an
    // unselected day, its remaining times must be rejected too.
    if (!NextHour())
        return monthDayValid_;
    monthDayValid_ = StepMonthDay();
    return monthDayValid_;
}

// Moves to the next selected day, or to day 1 of the next month when this one has none left. There
// it returns whether day 1 is selected; if not, the next call scans on from day 2.
bool CRecurrenceIterator::StepMonthDay()
{
    const int dim = DaysInMonth(current_.month, current_.year);
    CICalTime probe = current_;
    // With both lists a day must be in each of them, as in BYDAY=FR with BYMONTHDAY=13.
    if (hasData_[kByDay] && hasData_[kByMonthDay]) {
        for (int d = current_.day + 1; d <= dim; ++d) {
            probe.day = static_cast<int8_t>(d);
            if (MatchesDayAndMonthDay(probe)) {
                current_.day = probe.day;
                return true;
            }
        }
        // Set before the month changes, since day 1 exists in any month while a day such as 31 may
        // not.
        current_.day = 1;
        IncrementMonth();
        return MatchesDayAndMonthDay(current_);
    }
    if (hasData_[kByDay]) {
        const bool setPos = hasData_[kBySetPos] != 0;
        int n = 0;
        int k = 0;
        // n becomes the number of matching days in the month and k the number up to the current
        // day. Positions from the month's end need n before the scan starts.
        if (setPos) {
            for (int d = 1; d <= dim; ++d) {
                probe.day = static_cast<int8_t>(d);
                if (IsDayInByDay(probe)) {
                    ++n;
                    if (d <= current_.day)
                        ++k;
                }
            }
        }
        for (int d = current_.day + 1; d <= dim; ++d) {
            probe.day = static_cast<int8_t>(d);
            if (!IsDayInByDay(probe))
                continue;
            // The next match is number k + 1 from the front and k - n from the back: with n = 4
            // and k = 3 it is position 4 and also -1.
            if (!setPos || CheckSetPosition(k + 1) || CheckSetPosition(k - n)) {
                current_.day = probe.day;
                return true;
            }
            ++k;
        }
        current_.day = 1;
        IncrementMonth();
        if (!IsDayInByDay(current_))
            return false;
        if (!setPos || CheckSetPosition(1))
            return true;
        // Day 1 may still be selected by its position from the month's end.
        const int newDim = DaysInMonth(current_.month, current_.year);
        int total = 0;
        probe = current_;
        for (int d = 1; d <= newDim; ++d) {
            probe.day = static_cast<int8_t>(d);
            if (IsDayInByDay(probe))
                ++total;
        }
        // Day 1 is the first of total matches, which counted from the end is 1 - total - 1 =
        // -total.
        return CheckSetPosition(-total);
    }
    if (hasData_[kByMonthDay]) {
        // The month moves before the value is resolved, because a negative day depends on the
        // month's length: after 31 January, -1 has to be measured against February.
        if (AdvanceCursor(kByMonthDay))
            IncrementMonth();
        current_.day = static_cast<int8_t>(
            ResolveMonthDay(ListValue(kByMonthDay, cursors_[kByMonthDay]), DaysInMonth(current_.month, current_.year)));
        return true;
    }
    IncrementMonth();
    return true;
}

int CRecurrenceIterator::NextYear()
{
    if (!NextHour())
        return 0;
    ++dayCursor_;
    // In a leap year the list can be full, with no end mark, so the cursor is also checked against
    // its size.
    if (dayCursor_ >= 366 || days_[dayCursor_] == kByListEnd) {
        dayCursor_ = 0;
        if (!AdvanceToYearWithDays(current_.year)) {
            ready_ = false;
            return 1;
        }
    }
    const CICalTime date = TimeFromDayOfYear(days_[dayCursor_], current_.year);
    current_.month = date.month;
    current_.day = date.day;
    return 1;
}

bool CRecurrenceIterator::AdvanceToYearWithDays(int64_t year)
{
    // Skips years without a matching day: a yearly rule from 29 February 2024 with interval 1 goes
    // on to 2028. current_.year changes only once a year is found.
    do {
        year += rule_.interval;
        if (year > kLastYear)
            return false;
    } while (!ExpandYearDays(year));
    current_.year = static_cast<int16_t>(year);
    return true;
}

// Writes the days of the year that BYDAY selects, with positions counted within the whole year.
// The result is unsorted and may repeat days; ExpandYearDays puts that right.
void CRecurrenceIterator::ExpandByDay(int64_t year, int16_t* out, int& used) const
{
    CICalTime jan1;
    jan1.year = static_cast<int16_t>(year);
    jan1.month = 1;
    jan1.day = 1;
    CICalTime dec31 = jan1;
    dec31.month = 12;
    dec31.day = 31;
    const int s = DayOfWeek(jan1);
    const int e = DayOfWeek(dec31);
    const int n = DayOfYear(dec31);
    const int count = ListLength(kByDay);
    for (int i = 0; i < count; ++i) {
        const int w = CRecurrence::ByDayWeekday(lists_[kByDay][i]);
        const int p = CRecurrence::ByDayPosition(lists_[kByDay][i]);
        if (w < 1 || w > 7)
            continue;
        if (p == 0) {
            // Starts at the first such weekday. If 1 January is a Wednesday (4), Monday (2) gives
            // (2 - 4 + 7) % 7 + 1 = 6, and then every seventh day follows.
            for (int d = (w - s + 7) % 7 + 1; d <= n && used < 366; d += 7)
                out[used++] = static_cast<int16_t>(d);
        } else if (p > 0) {
            // For the same year, "20MO" gives first = 2 - 4 + 1 + 7 = 6 and d = 6 + 19 * 7 = 139.
            // A position the year does not reach falls outside 1 to n and is dropped.
            const int first = w - s + 1 + (w < s ? 7 : 0);
            const int64_t d = first + (static_cast<int64_t>(p) - 1) * 7;
            if (d >= 1 && d <= n && used < 366)
                out[used++] = static_cast<int16_t>(d);
        } else {
            // Counts back from 31 December. If that is a Wednesday (4) in a year of 365 days, the
            // last Friday (6) is 365 - 4 + 6 - 7 = 360, and "-2FR" is 353.
            const int last = n - e + w - (w > e ? 7 : 0);
            const int64_t d = last - (static_cast<int64_t>(-p) - 1) * 7;
            if (d >= 1 && d <= n && used < 366)
                out[used++] = static_cast<int16_t>(d);
        }
    }
}

// Rebuilds days_ with the sorted day numbers that the rule selects in this year, and returns false
// if there are none. The given date lists decide which case applies.
bool CRecurrenceIterator::ExpandYearDays(int64_t year)
{
    std::fill(std::begin(days_), std::end(days_), kByListEnd);
    int used = 0;
    auto add = [&](int64_t doy) {
        if (used < 366 && doy >= 1 && doy <= DaysInYear(year))
            days_[used++] = static_cast<int16_t>(doy);
    };
    // Drops dates that the year lacks, so 29 February disappears in common years and does not
    // slide into March.
    auto addDate = [&](int month, int day) {
        if (month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month, year))
            add(DayOfYearIn(year, month, day));
    };
    // The bit for a list is 1 shifted by its kind: BYDAY (3) is 8 and BYMONTH (7) is 128. hasData_
    // is used because the lists may hold defaults from the start.
    const int combination = (hasData_[kByDay] ? 8 : 0) | (hasData_[kByMonthDay] ? 16 : 0) |
                            (hasData_[kByYearDay] ? 32 : 0) | (hasData_[kByWeekNo] ? 64 : 0) |
                            (hasData_[kByMonth] ? 128 : 0);
    const int months = ListLength(kByMonth);
    const int monthDays = ListLength(kByMonthDay);
    std::vector<int16_t> byDayDays;
    if (combination & 8) {
        int16_t buffer[366];
        int n = 0;
        ExpandByDay(year, buffer, n);
        byDayDays.assign(buffer, buffer + n);
    }
    auto monthDayListed = [&](const CICalTime& date) {
        const int dim = DaysInMonth(date.month, date.year);
        for (int j = 0; j < monthDays; ++j) {
            if (ResolveMonthDay(lists_[kByMonthDay][j], dim) == date.day)
                return true;
        }
        return false;
    };
    switch (combination) {
    case 0:
        // Without date lists the rule repeats on the start's own month and day.
        addDate(start_.month, start_.day);
        break;
    case 128:
        for (int i = 0; i < months; ++i)
            addDate(lists_[kByMonth][i], start_.day);
        break;
    case 16:
        for (int j = 0; j < monthDays; ++j)
            addDate(start_.month, ResolveMonthDay(lists_[kByMonthDay][j], DaysInMonth(start_.month, year)));
        break;
    case 16 | 128:
        for (int i = 0; i < months; ++i) {
            const int month = lists_[kByMonth][i];
            for (int j = 0; j < monthDays; ++j)
                addDate(month, ResolveMonthDay(lists_[kByMonthDay][j], DaysInMonth(month, year)));
        }
        break;
    case 8:
        for (int16_t d : byDayDays)
            add(d);
        break;
    // Positions count within the month here: "1MO" is the first Monday of each listed month, not
    // of the year. That is why byDayDays is not used.
    case 8 | 128:
        for (int i = 0; i < months; ++i) {
            const int month = lists_[kByMonth][i];
            if (month < 1 || month > 12)
                continue;
            const int dim = DaysInMonth(month, year);
            CICalTime date;
            date.year = static_cast<int16_t>(year);
            date.month = static_cast<int8_t>(month);
            // The matching days are gathered before any is chosen, because a position from the end
            // depends on how many there are.
            if (hasData_[kBySetPos]) {
                std::vector<int> matching;
                for (int d = 1; d <= dim; ++d) {
                    date.day = static_cast<int8_t>(d);
                    if (IsDayInByDay(date))
                        matching.push_back(d);
                }
                const int n = static_cast<int>(matching.size());
                for (int k = 1; k <= n; ++k) {
                    if (CheckSetPosition(k) || CheckSetPosition(k - n - 1))
                        addDate(month, matching[k - 1]);
                }
                continue;
            }
            const int count = ListLength(kByDay);
            for (int j = 0; j < count; ++j) {
                const int w = CRecurrence::ByDayWeekday(lists_[kByDay][j]);
                const int p = CRecurrence::ByDayPosition(lists_[kByDay][j]);
                if (w < 1 || w > 7)
                    continue;
                if (p == 0) {
                    for (int d = 1; d <= dim; ++d) {
                        date.day = static_cast<int8_t>(d);
                        if (DayOfWeek(date) == w)
                            addDate(month, d);
                    }
                } else if (p >= -5 && p <= 5) {
                    date.day = 1;
                    addDate(month, NthWeekdayOfMonth(w, p, date));
                }
            }
        }
        break;
    case 8 | 16:
    case 8 | 16 | 128:
        for (int16_t d : byDayDays) {
            const CICalTime date = TimeFromDayOfYear(d, year);
            // Months are tested only if BYMONTH was given. Without it the list holds the start's
            // month from SetupDefaults, which would wrongly restrict the year.
            if ((combination & 128) && !std::count(lists_[kByMonth], lists_[kByMonth] + months, date.month))
                continue;
            if (monthDayListed(date))
                add(d);
        }
        break;
    case 8 | 64:
        for (int16_t d : byDayDays) {
            const int week = WeekNumber(TimeFromDayOfYear(d, year));
            const int count = ListLength(kByWeekNo);
            for (int j = 0; j < count; ++j) {
                if (lists_[kByWeekNo][j] == week) {
                    add(d);
                    // One matching week number is enough, so the day is added once.
                    break;
                }
            }
        }
        break;
    case 32: {
        const int count = ListLength(kByYearDay);
        for (int j = 0; j < count; ++j) {
            const int v = lists_[kByYearDay][j];
            // Negative days count from the year's end: -1 gives 365 - 1 + 1 = 365 in a common
            // year. Day 366 is dropped there by add.
            add(v < 0 ? DaysInYear(year) + v + 1 : v);
        }
        break;
    }
    default:
        break;
    }
    // The cases above can add days out of order or twice, while NextYear needs them rising and
    // distinct.
    std::sort(days_, days_ + used);
    used = static_cast<int>(std::unique(days_, days_ + used) - days_);
    // std::unique leaves old values behind the new end, and these have to be overwritten with the
    // end mark.
    if (used < 366)
        std::fill(days_ + used, std::end(days_), kByListEnd);
    return used > 0;
}

// Tests current_ against the lists that limit at this frequency; it must pass them all. Expanding
// lists are not tested, since they produced the candidate.
bool CRecurrenceIterator::CheckContractingRules() const
{
    const int dim = DaysInMonth(current_.month, current_.year);
    // A BYDAY entry without a position is stored as the plain weekday number, so it can be
    // compared directly with DayOfWeek.
    if (!CheckContractRestriction(kBySecond, current_.second) || !CheckContractRestriction(kByMinute, current_.minute) ||
        !CheckContractRestriction(kByHour, current_.hour) || !CheckContractRestriction(kByDay, DayOfWeek(current_)))
        return false;
    if (hasData_[kByWeekNo] && MapEntry(kByWeekNo) == 1 && !CheckContractRestriction(kByWeekNo, WeekNumber(current_)))
        return false;
    if (hasData_[kByMonthDay] && MapEntry(kByMonthDay) == 1) {
        bool found = false;
        const int n = ListLength(kByMonthDay);
        // Entries are resolved against the current month before comparing, so -1 matches 30 in
        // April and 31 in May.
        for (int j = 0; j < n && !found; ++j)
            found = ResolveMonthDay(lists_[kByMonthDay][j], dim) == current_.day;
        if (!found)
            return false;
    }
    if (!CheckContractRestriction(kByMonth, current_.month))
        return false;
    if (hasData_[kByYearDay] && MapEntry(kByYearDay) == 1) {
        const int doy = DayOfYear(current_);
        const int len = DaysInYear(current_.year);
        bool found = false;
        const int n = ListLength(kByYearDay);
        for (int j = 0; j < n && !found; ++j) {
            const int v = lists_[kByYearDay][j];
            found = (v < 0 ? len + v + 1 : v) == doy;
        }
        if (!found)
            return false;
    }
    return true;
}

bool CRecurrenceIterator::CheckContractRestriction(int kind, int value) const
{
    // A list that is empty or does not limit at this frequency has no say and lets the value pass.
    if (lists_[kind][0] == kByListEnd || MapEntry(kind) != 1)
        return true;
    const int n = ListLength(kind);
    for (int j = 0; j < n; ++j) {
        if (lists_[kind][j] == value)
            return true;
    }
    return false;
}

// Whether BYDAY selects this date, with positions counted within its month. "TU" accepts any
// Tuesday, "2TU" only the second one.
bool CRecurrenceIterator::IsDayInByDay(const CICalTime& date) const
{
    const int n = ListLength(kByDay);
    const int weekday = DayOfWeek(date);
    for (int j = 0; j < n; ++j) {
        const int w = CRecurrence::ByDayWeekday(lists_[kByDay][j]);
        const int p = CRecurrence::ByDayPosition(lists_[kByDay][j]);
        if (p == 0) {
            // A match ends the search, but a mismatch does not: a later entry may still select the
            // date.
            if (w == weekday)
                return true;
        } else if (p >= -5 && p <= 5 && w >= 1 && w <= 7 && NthWeekdayOfMonth(w, p, date) == date.day) {
            return true;
        }
    }
    return false;
}

bool CRecurrenceIterator::MatchesDayAndMonthDay(const CICalTime& date) const
{
    const int dim = DaysInMonth(date.month, date.year);
    bool monthDay = false;
    const int m = ListLength(kByMonthDay);
    for (int j = 0; j < m && !monthDay; ++j)
        monthDay = ResolveMonthDay(lists_[kByMonthDay][j], dim) == date.day;
    return monthDay && IsDayInByDay(date);
}

// k is a place counted from 1, or from -1 at the end of the set. Callers ask once for each
// direction, since the list may hold both kinds.
bool CRecurrenceIterator::CheckSetPosition(int k) const
{
    const int n = ListLength(kBySetPos);
    for (int j = 0; j < n; ++j) {
        if (lists_[kBySetPos][j] == k)
            return true;
    }
    return false;
}

int CRecurrenceIterator::ResolveMonthDay(int value, int daysInMonth)
{
    // In a 30-day month -1 gives 30 and -30 gives 1. The result can lie outside the month: -31
    // gives 0, and 31 stays 31.
    return value < 0 ? daysInMonth + value + 1 : value;
}
