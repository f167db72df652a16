/*
 * Turns the text of an alarm trigger into a moment in time. The prefix of the text picks the path:
 * a duration added to start or to end, an absolute time, or a bare duration added to start. The
 * helpers move the text pointer forward, so each test sees what the one before left.
 */
#include "users/calendar/ical_trigger.h"

#include "users/calendar/ical_duration.h"
#include "users/calendar/ical_time.h"

#include <cstring>

namespace {

bool SkipPrefix(const char*& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0)
        return false;
    text += n;
    return true;
}

void SkipColonsAndBlanks(const char*& text)
{
    while (*text == ':' || *text == ' ')
        ++text;
}

CICalTime TimePlusDuration(const CICalTime& base, const char* text)
{
    CICalDuration duration;
    duration.Parse(text);
    CICalTime result = base;
    result.AddDuration(duration);
    return result;
}

}  // namespace

int ComputeTriggerTime(const char* text, const CICalTime& start, const CICalTime& end, CICalTime& out)
{
    // Set first, so an unknown word after RELATED= or VALUE= leaves out at start while 1 is still
    // returned.
    out = start;
    if (!text || !*text)
        return 0;
    SkipColonsAndBlanks(text);
    if (SkipPrefix(text, ";RELATED=")) {
        if (SkipPrefix(text, "START")) {
            SkipColonsAndBlanks(text);
            out = TimePlusDuration(start, text);
        } else if (SkipPrefix(text, "END")) {
            SkipColonsAndBlanks(text);
            out = TimePlusDuration(end, text);
        }
        return 1;
    }
    if (SkipPrefix(text, ";VALUE=")) {
        if (SkipPrefix(text, "DURATION:"))
            out = TimePlusDuration(start, text);
        else if (SkipPrefix(text, "DATE-TIME:"))
            out.Parse(text);
        return 1;
    }
    out = TimePlusDuration(start, text);
    return 1;
}
