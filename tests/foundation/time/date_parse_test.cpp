/*
 * Checks the readers that turn free-form dates, ISO 8601 date-times and clock texts into numbers,
 * by running tables of texts and expected values. The main date tables run under both zones of
 * kZones, with ScopedZone set before the cases, because the zone may change the order of day and
 * month but nothing else. Expected values come from kJune17, from Utc, which does not depend on
 * the zone in force, or from literal seconds. Unreadable text, a null pointer and dates outside
 * 1970 to early 2038 are expected to give 0.
 */
#include "foundation/time/date_parse.h"
#include "foundation/time/time_zone.h"

#include "tests/support/foundation/scoped_zone.h"
#include "tests/foundation/sample_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

namespace {

// Shifts a calendar year and month to what std::tm holds: Utc(2003, 6, 5) stores tm_year 103 and
// tm_mon 5. timegm reads the fields as UTC, so the result is the same whichever ScopedZone is
// active.
int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

// Supplies the year for the "17/06" case, which has none of its own. gmtime_r gives it in UTC, so
// the machine's zone has no part in it.
int CurrentYear()
{
    std::time_t now = std::time(nullptr);
    std::tm fields;
    gmtime_r(&now, &fields);
    return fields.tm_year + 1900;
}


// London lies at or east of UTC, New York 4-5 hours west, where numeric
// dates are read month first.
const char* const kZones[] = {"Europe/London", "America/New_York"};

struct DateCase {
    const char* text;
    int64_t inLondon;
    int64_t inNewYork;
};

TEST(ParseDateString, ZonesDecideOnlyTheOrderOfAmbiguousNumericDates)
{
    const int year = CurrentYear();
    // Offsets are taken off to reach UTC: 19:03 at -0530 is 5.5 * 3600 = 19800 seconds later. The
    // range applies after that step, so 1 Jan 1970 00:30 +0100, half an hour before the epoch,
    // gives 0.
    const DateCase cases[] = {
        // The forms people and mail programs write.
        {"17-Jun-2003 19:03", kJune17, kJune17},
        {"2003 06 17 19:03", kJune17, kJune17},
        {"2003/06/17 19:03", kJune17, kJune17},
        {"2003-06-17 19:03", kJune17, kJune17},
        {"2003    06/17   - 19:03", kJune17, kJune17},
        {"Thu, 17 Jun 03 19:03:00 GMT", kJune17, kJune17},
        {"Thursday 17 Jun 03 19:03:00", kJune17, kJune17},
        {"Thursday 17 June 03 19:03:00", kJune17, kJune17},
        {"Thursday 17 June 2003 19:03:00", kJune17, kJune17},
        {"19:03:00, Thu 06/17/2003", kJune17, kJune17},
        {"19:03:00, Thu 06/17/03", kJune17, kJune17},
        {"19:03:00, Thu 2003/06/17", kJune17, kJune17},
        {"date.2003-06-17T19:03", kJune17, kJune17},
        {"Tue, 17 Jun 2003 19:03:00 +0000 (GMT)", kJune17, kJune17},
        {"Jun 17 2003 19:03", kJune17, kJune17},
        {"<17.06.2003 19:03:05>", kJune17 + 5, kJune17 + 5},
        {"2003-06-17T19:03:00Z", kJune17, kJune17},
        {"2003/12/31", Utc(2003, 12, 31), Utc(2003, 12, 31)},
        // Numbers that fit either way follow the zone, or the "US" prefix.
        {"05/06/2003 12:00", Utc(2003, 6, 5, 12), Utc(2003, 5, 6, 12)},
        {"05/06/03", Utc(2003, 6, 5), Utc(2003, 5, 6)},
        {"US 05/06/2003 12:00", Utc(2003, 5, 6, 12), Utc(2003, 5, 6, 12)},
        {"us05/06/2003", Utc(2003, 5, 6), Utc(2003, 5, 6)},
        {"17/06/30 12:00", Utc(2030, 6, 17, 12), Utc(2030, 6, 17, 12)},
        // Zones: east of UTC is earlier in UTC; without a time it is ignored.
        {"17 Jun 2003 19:03 -0530", kJune17 + 19800, kJune17 + 19800},
        {"17 Jun 2003 19:03 +0100", kJune17 - 3600, kJune17 - 3600},
        {"17 Jun 2003 19:03 +01:00", kJune17 - 3600, kJune17 - 3600},
        {"17 Jun 2003 19:03 -05;30", kJune17 + 19800, kJune17 + 19800},
        {"17 Jun 2003 19:03 +02", kJune17 - 7200, kJune17 - 7200},
        {"17 Jun 2003 -0530", Utc(2003, 6, 17), Utc(2003, 6, 17)},
        // No 12-hour clock here; month names by prefix.
        {"17 Jun 2003 7:03 pm", Utc(2003, 6, 17, 7, 3), Utc(2003, 6, 17, 7, 3)},
        {"17 Sept 2003", Utc(2003, 9, 17), Utc(2003, 9, 17)},
        {"17 sep 2003", Utc(2003, 9, 17), Utc(2003, 9, 17)},
        {"17 Ju 2003", Utc(2003, 6, 17), Utc(2003, 6, 17)},
        {"17 J 2003", Utc(2003, 1, 17), Utc(2003, 1, 17)},
        // Year rules and the ends of the range.
        {"1/1/1970 10:00", 36000, 36000},
        {"1 Jan 1970 00:00:01", 1, 1},
        {"17/06", Utc(year, 6, 17), Utc(year, 6, 17)},
        {"19 Jan 2038 03:14:07", INT32_MAX, INT32_MAX},
        {"19 Jan 2038 03:14:08", 0, 0},
        {"1 Feb 2038", 0, 0},
        {"2099-01-01", 0, 0},
        {"31 Dec 1969 23:59:59", 0, 0},
        {"1 Jan 1970 00:30 +0100", 0, 0},
        {"17 Jun 99999999999999", 0, 0},
        // Texts that hold no date.
        {"", 0, 0},
        {"Thu", 0, 0},
        {"Thu, ", 0, 0},
        {"hello", 0, 0},
        {"12:00", 0, 0},
        {"--//--", 0, 0},
    };
    for (const char* zone : kZones) {
        ScopedZone scoped(zone);
        for (const DateCase& c : cases) {
            // Comparing pointers is enough, as zone is copied out of kZones itself.
            int64_t expected = zone == kZones[0] ? c.inLondon : c.inNewYork;
            EXPECT_EQ(ParseDateString(c.text), expected) << "\"" << c.text << "\" in " << zone;
        }
    }
    EXPECT_EQ(ParseDateString(nullptr), 0);
}

TEST(ParseDateString, MonthFirstRuleFollowsTheBiasRange)
{
    // POSIX zone strings give exact biases (minutes west of UTC).
    struct ZoneCase {
        // A positive POSIX offset lies west, so XXX3 is a bias of 180 and XXX-9 one of -540. Both
        // ends belong to the range: 180 and 540 read month first, 179 and 541 do not.
        const char* zone;
        bool monthFirst;
    } zones[] = {
        {"XXX2:59", false}, {"XXX3", true}, {"XXX9", true}, {"XXX9:01", false}, {"XXX-9", false},
    };
    for (const ZoneCase& z : zones) {
        ScopedZone scoped(z.zone);
        EXPECT_EQ(IsUSTimeZone(), z.monthFirst) << z.zone;
        // The same text is 6 May when the month comes first and 5 June otherwise, which ties the
        // parser to the answer of IsUSTimeZone.
        EXPECT_EQ(ParseDateString("05/06/2003"), z.monthFirst ? Utc(2003, 5, 6) : Utc(2003, 6, 5)) << z.zone;
    }
}

// The T is required: a date alone, or one with a blank in its place, gives 0, while "2003-06-17T"
// with nothing after it is midnight.
TEST(ParseISODateTime, FormsAndRefusals)
{
    struct IsoCase {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"2003-06-17T19:03:00Z", kJune17},
        {"20030617T190300", kJune17},
        {"2003-06-17T21:03:00+02:00", kJune17},
        {"2003-06-17T14:03:00-0500", kJune17},
        {"2003-06-17T19:33:00+00:30", kJune17},
        {"2003-06-17T19:03:00.250Z", kJune17},
        {"03-06-17T19:03:00", kJune17},
        {"2003-06-17T19:03", kJune17},
        {"2003-06-17T", Utc(2003, 6, 17)},
        {"2003-06-17T19:03:07", kJune17 + 7},
        {"2038-01-19T03:14:07Z", INT32_MAX},
        {"2038-01-19T03:14:08Z", 0},
        {"1970-01-01T00:00:01Z", 1},
        {"1969-12-31T23:59:59Z", 0},
        {"1970-01-01T00:30:00+01:00", 0},
        {"2003-06-17", 0},
        {"2003/06/17T19:03:00", 0},
        {"2003-6-17T19:03:00", 0},
        {"2003-06-17 19:03:00", 0},
        {"abcd", 0},
        {"", 0},
    };
    // Both zones share one expected value, since a text without an offset is read as UTC and not
    // as local time.
    for (const char* zone : kZones) {
        ScopedZone scoped(zone);
        for (const IsoCase& c : cases)
            EXPECT_EQ(ParseISODateTime(c.text), c.expected) << "\"" << c.text << "\" in " << zone;
    }
    EXPECT_EQ(ParseISODateTime(nullptr), 0);
}

// Results are seconds since midnight: 14:30 is 14 * 3600 + 30 * 60 = 52200. Hour 12 is special
// with am or pm: 12:15 am is 900, 12 pm is 43200. A fourth number is ignored, so 1:02:03:04 is
// 3723. Midnight and unreadable text both give 0, so the result alone cannot tell them apart.
TEST(ParseTimeOfDay, ClockForms)
{
    struct TimeCase {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"14:30", 52200},     {"2:30 pm", 52200},   {"2:30PM", 52200},   {"2:30pm", 52200},
        {"12 pm", 43200},     {"12:15 am", 900},    {"12 am", 0},        {"9:05 AM", 32700},
        {"2h30", 9000},       {"14.30", 52200},     {"14h30m15s", 52215}, {"1:02:03", 3723},
        {"12", 43200},        {"", 0},              {"abc", 0},          {"1:02:03:04", 3723},
        {"99999999999", 0},
    };
    for (const TimeCase& c : cases)
        EXPECT_EQ(ParseTimeOfDay(c.text), c.expected) << "\"" << c.text << "\"";
    EXPECT_EQ(ParseTimeOfDay(nullptr), 0);
}

}  // namespace
