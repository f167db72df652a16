// Runs a piece of a test under a chosen TZ and puts the old setting back;
// reads wall-clock times of that zone.
#pragma once

#include "foundation/time/time_zone.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (old)
            oldZone_ = old;
        Use(zone);
    }
    ~ScopedZone()
    {
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        RefreshTimeZoneBias();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

    static void Use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
        RefreshTimeZoneBias();
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

// Seconds since 1970 of a wall-clock time in the current TZ.
inline int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}
