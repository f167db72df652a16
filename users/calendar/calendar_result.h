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
};
