/*
 * Stores the alarm of an item's first component by passing the alarm argument of the item's
 * property calls as true, so each read and write goes to the alarm list and not to the event's own
 * properties. Setters go through SetProperty; clearing works on the list directly. Trigger reads
 * build on ResolveTrigger, which turns the stored text into a point in time.
 */
#include "users/calendar/calendar_item_alarm.h"

#include "users/calendar/calendar_item.h"
#include "users/calendar/ical_text.h"
#include "users/calendar/ical_trigger.h"

const char* CCalendarItemAlarm::GetTriggerText()
{
    return item.GetValue(7, "TRIGGER", true);
}

void CCalendarItemAlarm::SetTrigger(const char* text)
{
    item.SetProperty(7, "TRIGGER", "VALUE=DURATION", text, true);
}

bool CCalendarItemAlarm::ResolveTrigger(const CICalTime& start, const CICalTime& end, CICalTime& time)
{
    // The property object is needed here because GetValue gives no parameters, and these take part
    // in the computation.
    const CCalendarProperty* trigger = item.FindPropertyObject(7, "TRIGGER", true);
    if (!trigger)
        return false;
    // The text after the name, as the line carries it.
    std::string text = trigger->params.empty() ? "" : ";" + trigger->params;
    // A trigger with parameters RELATED=END and value -PT15M gives ";RELATED=END:-PT15M"; without
    // parameters it gives ":-PT15M".
    text += ":" + trigger->value;
    ComputeTriggerTime(text.c_str(), start, end, time);
    return true;
}

bool CCalendarItemAlarm::GetTriggerTime(const CICalTime& start, const CICalTime& end, CICalDuration& duration)
{
    CICalTime time;
    if (!ResolveTrigger(start, end, time))
        return false;
    // Measured from start even when the trigger relates to the end.
    duration = CICalDuration::Between(start, time);
    return true;
}

void CCalendarItemAlarm::SetAction(int kind)
{
    const char* action = ActionName(kind);
    if (!action) {
        ClearAlarm();
        return;
    }
    item.SetProperty(7, "ACTION:", nullptr, action, true);
}

bool CCalendarItemAlarm::ClearAlarm()
{
    CCalendarPropertyList& list = item.First().GetPropertyList(true);
    while (list.Count() > 0)
        list.RemoveAt(list.Count() - 1);
    // The list was emptied without SetProperty, so the component has to be marked by hand.
    item.First().MarkEdited();
    return true;
}

void CCalendarItemAlarm::SetAlarmStart(const CICalTime& time)
{
    CStr text;
    time.FormatProperty(text);
    item.SetProperty(8, "DTSTART:", nullptr, text.data, true);
}

void CCalendarItemAlarm::SetAlarmEnd(const CICalTime& time)
{
    CStr text;
    time.FormatProperty(text);
    item.SetProperty(6, "DTEND:", nullptr, text.data, true);
}

void CCalendarItemAlarm::SetAlarmDuration(const char* text)
{
    item.SetProperty(9, "DURATION:", nullptr, text, true);
}
