// The browser's clock offset of a web session.
#include "webbase/session_clock.h"

#include "webbase/webbase_result.h"
#include "net/http_web_session.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_time.h"

#include <cstdint>

namespace {

// Seconds since 1970 of the date-time text as its fields are written;
// kWebNotFound when it is missing or cannot be read.
int64_t WrittenSeconds(const char* text)
{
    CICalTime time;
    if (!text || !*text || time.Parse(text) != kCalendarOk || time.IsNull())
        return kWebNotFound;
    return time.ToTimeT(false);
}

}  // namespace

void SetClockOffset(CWebSession& session, const char* browserTime, const char* serverTime)
{
    const int64_t browser = WrittenSeconds(browserTime);
    const int64_t server = WrittenSeconds(serverTime);
    if (browser >= 0 && server >= 0)
        session.clockOffset = browser - server;
}
