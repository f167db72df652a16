// A daily window of local time, such as office hours or a night-time batch.
#pragma once

#include <cstdint>

class CTimeWindow {
public:
    int32_t start = 0;  // seconds since local midnight
    int32_t end = 0;

    // Start and end both 0: the whole day.
    CTimeWindow() = default;
    CTimeWindow(int32_t startSecond, int32_t endSecond) : start(startSecond), end(endSecond) {}
    CTimeWindow(int startHour, int startMinute, int endHour, int endMinute)
        : CTimeWindow(startHour, startMinute, 0, endHour, endMinute, 0)
    {
    }
    CTimeWindow(int startHour, int startMinute, int startSecond, int endHour, int endMinute, int endSecond)
        : start(startHour * 3600 + startMinute * 60 + startSecond), end(endHour * 3600 + endMinute * 60 + endSecond)
    {
    }

    // Whether the local time of day of time lies strictly after start and
    // strictly before end. A window whose end is not after its start wraps
    // past midnight (22:00 to 06:00); a start of 0 means from midnight, an
    // end of 0 up to midnight, and both 0 the whole day.
    bool Contains(int64_t time) const;
};
