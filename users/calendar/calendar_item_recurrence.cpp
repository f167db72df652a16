/*
 * Reads and edits the RRULE, RDATE, EXDATE and RECURRENCE-ID text of a calendar item. Methods that
 * need real occurrences call InitRecurrence, which parses the rule afresh, and then step with Next
 * until it gives a null time or a limit is reached. Occurrences are numbered from 0. Exclusions
 * are added and removed as text made by TimeText, so both sides must keep using that one format.
 * MoveExdates relies on the item already holding its new start, as it takes only the old one as an
 * argument.
 */
#include "users/calendar/calendar_item_recurrence.h"

#include "users/calendar/calendar_item.h"

#include "foundation/time/calendar_date.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_period.h"
#include "users/calendar/recurrence.h"
#include "users/calendar/recurrence_iterator.h"

#include <cstring>
#include <strings.h>

namespace {

// Occurrences looked at when excluding from one on, or when matching dates.
constexpr int32_t kOccurrencesLookedAt = 1000;

// A buffer that was never filled has null data, which becomes empty text here.
std::string TimeText(const CICalTime& t)
{
    CStr out;
    t.FormatProperty(out);
    return out.data ? out.data : "";
}

// Splits at commas outside double quotes.
std::vector<std::string> SplitDates(const std::string& value)
{
    std::vector<std::string> dates;
    std::string piece;
    bool quoted = false;
    for (char c : value) {
        // The quote itself stays in the piece; it only switches whether commas split.
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            dates.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece is stored even when empty, so "a," gives two pieces and an empty value gives
    // one.
    dates.push_back(piece);
    return dates;
}

// Text that cannot be parsed gives a cleared time, so nothing half read from it is used.
CICalTime ReadDate(const std::string& text)
{
    CICalTime t;
    if (t.Parse(text.c_str()) != kCalendarOk)
        t.Clear();
    return t;
}

}  // namespace

// index picks the component, not one of several rules inside a component.
const char* CCalendarItemRecurrence::GetRRule(int32_t index)
{
    if (index < 0 || index >= item.ComponentCount())
        return nullptr;
    return item.components_[index]->GetValue(6, "RRULE:", false);
}

bool CCalendarItemRecurrence::IsRecurring()
{
    const char* rule = item.GetValue(6, "RRULE:");
    // Once an RRULE value is found it decides alone: an empty one means not recurring, and RDATE
    // is not looked at.
    if (rule)
        return *rule != 0;
    const char* rdate = item.GetValue(6, "RDATE:");
    return rdate && *rdate;
}

bool CCalendarItemRecurrence::GetRecurrenceId(std::string& text)
{
    const char* value = item.GetValue(14, "RECURRENCE-ID:");
    text = value ? value : "";
    return !text.empty();
}

// The result tells whether at least one of the three properties had a non-empty value to remove.
bool CCalendarItemRecurrence::ClearRecurrence()
{
    bool removed = false;
    for (const char* name : {"RRULE", "RDATE", "EXDATE"}) {
        const int32_t length = static_cast<int32_t>(std::strlen(name));
        const char* value = item.GetValue(length, name);
        if (value && *value) {
            item.RemoveProperties(length, name);
            removed = true;
        }
    }
    return removed;
}

// The two arguments treat null differently: a null rrule is written as an empty rule, while a null
// rdate leaves RDATE alone.
bool CCalendarItemRecurrence::SetRecurrence(const char* rrule, const char* rdate)
{
    bool changed = item.SetProperty(6, "RRULE:", nullptr, rrule ? rrule : "");
    // The setter stands left of || so that it runs even when the rule has already changed.
    if (rdate)
        changed = item.SetProperty(6, "RDATE:", nullptr, rdate) || changed;
    return changed;
}

// Parses the rule, changes its count and writes the whole rule back as text. False also covers a
// count that is already n, in which case nothing is written.
bool CCalendarItemRecurrence::SetRecurrenceCount(int32_t n)
{
    const char* text = item.GetValue(6, "RRULE:");
    if (!text || !*text)
        return false;
    CRecurrence rule;
    rule.Reset();
    rule.FromString(text);
    if (rule.count == n)
        return false;
    rule.count = n;
    CStr written;
    if (!rule.ToString(written))
        return false;
    return SetRecurrence(written.data, nullptr);
}

// Needs a non-empty RRULE, so an item that recurs only through RDATE gives false here. Both kinds
// of start pass through seconds and SetFromTimeT, which gives the iterator the same form of time
// either way.
bool CCalendarItemRecurrence::InitRecurrence(CRecurrenceIterator& iterator, int64_t startSeconds)
{
    const char* text = item.GetValue(6, "RRULE:");
    if (!text || !*text)
        return false;
    const int64_t seconds = startSeconds != 0 ? startSeconds : item.GetStart().ToTimeT(true);
    CICalTime start;
    start.SetFromTimeT(seconds, true);
    CRecurrence rule;
    rule.Reset();
    rule.FromString(text);
    return iterator.Init(rule, start) == kCalendarOk;
}

bool CCalendarItemRecurrence::AddExdate(const char* text)
{
    if (!text)
        return false;
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    // The text is compared with the whole value of each line, so a date inside a comma list does
    // not count as already present.
    for (int32_t i = 0; i < list.Count(); ++i) {
        const CCalendarProperty* property = list.Get(i);
        if (PropertyNameMatches(*property, 6, "EXDATE", false) && strcasecmp(property->value.c_str(), text) == 0)
            return false;
    }
    item.AddProperty(6, "EXDATE", 0, nullptr, static_cast<int32_t>(std::strlen(text)), text);
    return true;
}

bool CCalendarItemRecurrence::ExcludeInstance(int32_t n, bool add, bool onward)
{
    // Negative numbers count RDATE lines from 1, so -1 means the first; add and onward have no
    // effect here.
    if (n < 0)
        return item.RemoveNthProperty(5, "RDATE", -n);
    CRecurrenceIterator iterator;
    if (!InitRecurrence(iterator, 0))
        return false;
    bool changed = false;
    // The limit ends the loop for a rule without an end. An n of 1000 or more is therefore never
    // reached and changes nothing.
    for (int32_t k = 0; k < kOccurrencesLookedAt; ++k) {
        const CICalTime occurrence = iterator.Next();
        if (occurrence.IsNull())
            break;
        // With n = 2 and onward set, occurrences 2, 3, 4 and later are handled; without it only 2
        // is, and the loop then stops.
        if (k == n || (onward && k > n)) {
            const std::string text = TimeText(occurrence);
            if (add)
                changed = AddExdate(text.c_str()) || changed;
            else
                changed = item.RemoveListValue(6, "EXDATE", static_cast<int32_t>(text.size()), text.c_str()) || changed;
        }
        if (k >= n && !onward)
            break;
    }
    return changed;
}

bool CCalendarItemRecurrence::AddInstance(const CCalendarDate& start, const CCalendarDate* end)
{
    const int64_t itemLength = CICalDuration::Between(item.GetStart(), item.GetEnd()).ToSeconds();
    // Without an end the requested length is 0, so it matches only an item that itself has no
    // length.
    const int64_t requested = end ? end->Diff(start).TotalSeconds() : 0;
    if (itemLength == requested) {
        CRecurrenceIterator iterator;
        if (InitRecurrence(iterator, 0)) {
            for (int32_t k = 0; k < kOccurrencesLookedAt; ++k) {
                const CICalTime occurrence = iterator.Next();
                if (occurrence.IsNull())
                    break;
                // Occurrences come in time order, so earlier ones are passed over and the first at
                // or after start settles the search.
                const int compared = occurrence.CompareWithCalendarDate(start);
                if (compared < 0)
                    continue;
                if (compared == 0) {
                    // The date may also sit in a comma list of exclusions.
                    const std::string text = TimeText(occurrence);
                    // Returns only if an exclusion was really taken out; otherwise control goes on
                    // to add an RDATE below.
                    if (item.RemoveListValue(6, "EXDATE", static_cast<int32_t>(text.size()), text.c_str()))
                        return true;
                }
                break;
            }
        }
    }
    CICalTime first;
    first.FromUTCTimeT(start.GetTime(false));
    std::string value = TimeText(first);
    if (end) {
        CICalTime last;
        last.FromUTCTimeT(end->GetTime(false));
        value += "/" + TimeText(last);
    }
    // The length passed on leaves out the terminating null, hence sizeof less 1, which is 12.
    const char params[] = "VALUE=PERIOD";
    item.AddProperty(5, "RDATE", static_cast<int32_t>(sizeof params - 1), params, static_cast<int32_t>(value.size()),
                value.c_str());
    return true;
}

// Shared by RemoveExdates and RemoveRdates. Modes 1 and 2 remove whole lines by comparing a date
// with DTSTART, and a date equal to DTSTART is kept by both.
bool CCalendarItemRecurrence::RemoveDates(const char* name, int mode, bool periods)
{
    if (mode == 0 || item.components_.empty())
        return false;
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    if (mode == 3) {
        // Must be read before the removal, as it is the result.
        const bool any = item.GetValue(length, name) != nullptr;
        item.RemoveProperties(length, name);
        return any;
    }
    const CICalTime start = item.GetStart();
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    bool removed = false;
    // Going backwards keeps the indexes still to be visited valid when RemoveAt shifts the later
    // entries down.
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
        const CCalendarProperty* property = list.Get(i);
        if (!PropertyNameMatches(*property, length, name, true))
            continue;
        // Only the first date of a comma list is read, and it decides for the whole line. For
        // periods the part from the last "/" on is cut, so "start/end" is judged by its start.
        std::string first = property->value.substr(0, property->value.find(','));
        if (periods && first.rfind('/') != std::string::npos)
            first.erase(first.rfind('/'));
        const int compared = CICalTime::Compare(ReadDate(first), start);
        if ((mode == 1 && compared > 0) || (mode == 2 && compared < 0)) {
            list.RemoveAt(i);
            removed = true;
        }
    }
    if (removed)
        item.First().MarkEdited();
    return removed;
}

bool CCalendarItemRecurrence::RemoveExdates(int mode)
{
    return RemoveDates("EXDATE", mode, false);
}

bool CCalendarItemRecurrence::RemoveRdates(int mode)
{
    // RDATE values can be periods, as AddInstance writes them, so the end part has to be cut
    // before comparing.
    return RemoveDates("RDATE", mode, true);
}

// Carries each exclusion over by its occurrence number, not by a time offset. If a daily series
// moves from 9:00 to 10:00, an exclusion of the third 9:00 occurrence has k = 2 and becomes the
// third 10:00 one.
void CCalendarItemRecurrence::MoveExdates(const CICalTime& oldStart)
{
    const int64_t oldSeconds = oldStart.ToTimeT(true);
    std::vector<CICalTime> newSeries;
    CRecurrenceIterator newIterator;
    const bool hasNew = InitRecurrence(newIterator, 0);
    // Extends the new series only as far as asked and keeps it for all EXDATE lines. An index past
    // the end of the series gives a default time, which the caller drops as null.
    auto newOccurrence = [&](int32_t k) {
        while (hasNew && static_cast<int32_t>(newSeries.size()) <= k) {
            const CICalTime next = newIterator.Next();
            if (next.IsNull())
                break;
            newSeries.push_back(next);
        }
        return k < static_cast<int32_t>(newSeries.size()) ? newSeries[k] : CICalTime();
    };
    CCalendarPropertyList& list = item.First().GetPropertyList(false);
    for (int32_t i = 0; i < list.Count(); ++i) {
        CCalendarProperty* property = list.Get(i);
        if (!PropertyNameMatches(*property, 6, "EXDATE", false) || property->value.empty())
            continue;
        // Each line starts the old series over. Within a line the iterator only moves forward, so
        // dates are matched only when they stand in ascending order.
        CRecurrenceIterator oldIterator;
        const bool hasOld = InitRecurrence(oldIterator, oldSeconds);
        CICalTime occurrence;
        int32_t k = -1;
        std::string kept;
        for (const std::string& date : SplitDates(property->value)) {
            const CICalTime wanted = ReadDate(date);
            // k < 0 forces the first step, as occurrence holds no real time yet. The limit here is
            // 1000 * 100 = 100000 steps, which stops a date that an endless series does not reach.
            while (hasOld && k < kOccurrencesLookedAt * 100 &&
                   (k < 0 || CICalTime::Compare(occurrence, wanted) < 0)) {
                occurrence = oldIterator.Next();
                ++k;
                if (occurrence.IsNull())
                    break;
            }
            // A date that is no occurrence of the old series has no number to carry over and is
            // left out.
            if (occurrence.IsNull() || CICalTime::Compare(occurrence, wanted) != 0)
                continue;
            const CICalTime moved = newOccurrence(k);
            if (moved.IsNull())
                continue;
            kept += (kept.empty() ? "" : ",") + TimeText(moved);
        }
        // If no date survives, the line stays in the list with an empty value, which a later call
        // skips.
        list.SetValue(i, kept);
    }
    item.First().MarkEdited();
}
