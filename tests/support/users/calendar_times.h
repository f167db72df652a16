// Calendar time values built field by field for the calendar tests.
#pragma once

#include "users/calendar/ical_time.h"

#include <cstdint>

inline CICalTime CalendarTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              uint8_t flags = 0)
{
    CICalTime t;
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<int8_t>(month);
    t.day = static_cast<int8_t>(day);
    t.hour = static_cast<int8_t>(hour);
    t.minute = static_cast<int8_t>(minute);
    t.second = static_cast<int8_t>(second);
    t.flags = flags;
    return t;
}
