// libFuzzer harness for the calendar text reader: the input is cut into
// components and zones, every component's lines and times are read (zone
// rules expanded on the way), and the same text goes through an editable
// item that is written back and read again. Beyond crashes it checks that
// an item with components writes something.
#include "foundation/text/binstr.h"
#include "users/calendar/calendar_item.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_calendar.h"
#include "users/calendar/ical_time_zone.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CICalendar calendar;
    CStr input(static_cast<int32_t>(text.size()), text.data());
    calendar.Parse(input);
    for (int32_t i = 0; i < calendar.ComponentCount(); ++i) {
        CICalComponent* component = calendar.GetComponent(i);
        component->Prepare();
        for (int32_t line = 0; line < component->LineCount(); ++line)
            component->GetLine(line);
        component->GetDuration();
        component->HasRecurrence();
        component->GetAlarmAction();
        int daylight = 0;
        if (component->start.zone)
            component->start.zone->GetUtcOffset(component->start, &daylight);
        if (component->end.zone)
            component->end.zone->GetUtcOffsetAtUtc(component->end, &daylight);
    }

    CCalendarItem item;
    if (item.Parse(text.c_str()) != kCalendarOk)
        return 0;
    item.IsAllDay();
    item.Recurrence().IsRecurring();
    CCalendarAttendee attendee;
    item.People().GetAttendee(0, attendee);
    int charset = 0;
    item.GetDescription(charset);
    item.GetSummary(charset);
    CStr written;
    item.Write(written);
    if (item.ComponentCount() > 0 && written.length == 0 && text.find("BEGIN") != std::string::npos &&
        item.GetProperties(0)->Count() > 0)
        std::abort();
    CCalendarItem again;
    again.Parse(written.data);
    return 0;
}
