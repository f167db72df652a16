// Result codes of the calendar values, the calendar text reader, the
// recurrence rules and the calendar items.
#pragma once

enum : int {
    kCalendarOk = 0,
    kCalendarFileEmpty = -1,   // a zone file that holds nothing
    kCalendarMalformed = -3,   // text or rule that cannot be read, or a rule refused at set-up
    kCalendarBadArgument = -4,
    kCalendarNotFound = -6,
    kCalendarNotWritten = -9,  // a zone file that cannot be opened for writing
    kCalendarNoIndex = -1,     // an index look-up (a property, an attendee) that finds none
    kCalendarNoTime = -1,      // a time before 1970 or with a month outside 1-12 has no time_t
};
