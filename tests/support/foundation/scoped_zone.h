// Runs a piece of a test under a chosen TZ and puts the old setting back.
#pragma once

#include "foundation/time_zone.h"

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
