/*
 * Turns duration text into a sign and five numeric fields and back, and converts those fields to
 * and from a plain number of seconds. Parse and Format handle the fields one by one, so weeks are
 * not turned into days on the way. ToSeconds weighs the fields into one signed total, while
 * Between goes the other way from the difference of two times and fills the largest units first.
 */
#include "users/calendar/ical_duration.h"

#include "foundation/text/binstr.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_time.h"

#include <limits>

namespace {

// Reads decimal digits, saturating at the largest 32-bit value.
int32_t ReadDurationNumber(const char* text)
{
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Capping inside the loop keeps value * 10 within 64 bits however many digits follow;
        // 9999999999 reads as 2147483647.
        if (value > std::numeric_limits<int32_t>::max())
            value = std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

}  // namespace

int CICalDuration::Parse(const char* text)
{
    if (!text || !*text)
        return kCalendarOk;
    int result = kCalendarOk;
    // -1 means that no number is waiting, which tells a designator without digits from one that
    // follows a 0.
    int64_t pending = -1;
    bool seenP = false;
    bool timePart = false;
    bool hasWeeks = false, hasDays = false, hasHours = false, hasMinutes = false, hasSeconds = false;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const int64_t position = p - text;
        if (c >= '0' && c <= '9') {
            // The first digit has already read the whole run, so the rest is skipped: in PT15M the
            // 1 stores 15 in pending and the 5 passes by.
            if (pending >= 0)
                continue;
            if (!seenP) {
                result = kCalendarMalformed;
                continue;
            }
            pending = ReadDurationNumber(p);
            continue;
        }
        switch (c) {
        case '-':
            if (position != 0 || seenP)
                result = kCalendarMalformed;
            else
                negative = 1;
            break;
        case 'P':
            // Position 1 leaves room for a leading sign.
            if (position > 1)
                result = kCalendarMalformed;
            seenP = true;
            break;
        case 'T':
            timePart = true;
            break;
        case 'W':
            if (timePart || hasDays || hasWeeks || pending < 0) {
                result = kCalendarMalformed;
            } else {
                weeks = static_cast<int32_t>(pending);
                hasWeeks = true;
            }
            pending = -1;
            break;
        case 'D':
            if (timePart || hasWeeks || hasDays || pending < 0) {
                result = kCalendarMalformed;
            } else {
                days = static_cast<int32_t>(pending);
                hasDays = true;
            }
            pending = -1;
            break;
        case 'H':
        case 'M':
        case 'S': {
            bool& has = c == 'H' ? hasHours : c == 'M' ? hasMinutes : hasSeconds;
            int32_t& field = c == 'H' ? hours : c == 'M' ? minutes : seconds;
            // M is accepted only after T, so P1M is malformed while PT1M gives one minute.
            if (!timePart || hasWeeks || has || pending < 0) {
                result = kCalendarMalformed;
            } else {
                field = static_cast<int32_t>(pending);
                has = true;
            }
            pending = -1;
            break;
        }
        default:
            result = kCalendarMalformed;
            break;
        }
    }
    return result;
}

void CICalDuration::Format(CBinStr& out) const
{
    if (negative)
        out.AppendChar('-');
    out.AppendChar('P');
    if (weeks) {
        out.AppendLong(weeks);
        out.AppendChar('W');
    }
    if (days) {
        out.AppendLong(days);
        out.AppendChar('D');
    }
    if (hours || minutes || seconds) {
        out.AppendChar('T');
        if (hours) {
            out.AppendLong(hours);
            out.AppendChar('H');
        }
        if (minutes) {
            out.AppendLong(minutes);
            out.AppendChar('M');
        }
        if (seconds) {
            out.AppendLong(seconds);
            out.AppendChar('S');
        }
    }
}

int64_t CICalDuration::ToSeconds() const
{
    // The LL factors keep the products in 64 bits, as 3551 weeks already exceed a 32-bit count of
    // seconds.
    const int64_t total = seconds + 60LL * minutes + 3600LL * hours + 86400LL * days + 604800LL * weeks;
    return negative ? -total : total;
}

CICalDuration CICalDuration::Between(const CICalTime& a, const CICalTime& b)
{
    CICalDuration d;
    int64_t s = b.ToTimeT(true) - a.ToTimeT(true);
    if (s < 0) {
        d.negative = 1;
        s = -s;
    }
    // Each remainder feeds the next smaller unit: 694861 seconds give 1 week, 1 day, 1 hour, 1
    // minute and 1 second.
    d.weeks = static_cast<int32_t>(s / 604800);
    s %= 604800;
    d.days = static_cast<int32_t>(s / 86400);
    s %= 86400;
    d.hours = static_cast<int32_t>(s / 3600);
    s %= 3600;
    d.minutes = static_cast<int32_t>(s / 60);
    d.seconds = static_cast<int32_t>(s % 60);
    return d;
}

// Compares field by field and not by length, so P7D and P1W differ.
bool CICalDuration::Equals(const CICalDuration& other) const
{
    return weeks == other.weeks && days == other.days && hours == other.hours && minutes == other.minutes &&
           seconds == other.seconds;
}
