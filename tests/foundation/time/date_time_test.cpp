/*
 * Checks the time types and helpers against fixed instants, the C library and substitute clocks.
 * One group breaks a time into fields, prints it and turns fields back into seconds; another
 * covers the cached and millisecond clocks, the zone bias, month names and file times. Several of
 * these keep state per thread or per process, so tests that depend on it run on a new thread, set
 * a zone for their scope, or put the previous clock reader back when done.
 */
#include "foundation/text/binstr.h"
#include "foundation/time/broken_time.h"
#include "foundation/time/date_names.h"
#include "foundation/time/date_time.h"
#include "foundation/time/file_time.h"
#include "foundation/system/state_machine.h"
#include "foundation/time/time_clock.h"
#include "foundation/time/time_zone.h"
#include "tests/support/other_thread.h"

#include "tests/support/foundation/scoped_zone.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/foundation/sample_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

namespace {


// Each Format call appends to the same string, so one comparison covers them all. The parts
// between the bars are the date, the time with flag 0 and with flag 1, then the RFC 822, ISO 8601
// and 12-hour forms.
std::string AllFormats(const CDateTime& d)
{
    CStr s;
    d.FormatDate(s);
    s.AppendChar('|');
    d.FormatTime(s, 0);
    s.AppendChar('|');
    d.FormatTime(s, 1);
    s.AppendChar('|');
    d.FormatRFC822(s);
    s.AppendChar('|');
    d.FormatISO8601(s);
    s.AppendChar('|');
    d.FormatTime12(s);
    return Text(s);
}

TEST(DateTime, TextFormsOfUtcAndLocalValues)
{
    ScopedZone zone("America/New_York");
    CDateTime utc(kJune17, 0);
    EXPECT_EQ(utc.utc, 1);
    EXPECT_EQ(utc.fields.tm_hour, 19);
    // For a UTC value the flag of FormatTime changes nothing, and both forms end in GMT. For the
    // local value below, only flag 1 adds the offset. The 12-hour form pads a one-digit hour with
    // a blank.
    EXPECT_EQ(AllFormats(utc),
              "Tue, 17 Jun 2003|19:03:00 GMT|19:03:00 GMT|Tue, 17 Jun 2003 19:03|2003-06-17T19:03:00| 7:03:00 pm GMT");

    CDateTime local(kJune17, 1);
    EXPECT_EQ(local.utc, 0);
    EXPECT_EQ(local.fields.tm_hour, 15);
    EXPECT_EQ(AllFormats(local),
              "Tue, 17 Jun 2003|15:03:00|15:03:00 -0400|Tue, 17 Jun 2003 15:03|2003-06-17T15:03:00| 3:03:00 pm");

    // A winter date shows its own offset, whatever the season of the process start.
    CDateTime winter(1104894245, 1);  // 2005-01-05 03:04:05 UTC
    CStr s;
    // 03:04:05 UTC less five hours is 22:04:05 on the day before; with the summer offset it would
    // be 23:04:05 -0400.
    winter.FormatTime(s, 1);
    EXPECT_EQ(Text(s), "22:04:05 -0500");

    // Appending keeps what is there.
    CStr line("at ");
    utc.FormatISO8601(line);
    EXPECT_EQ(Text(line), "at 2003-06-17T19:03:00");
}

// Hour 0 prints as 12 am and hour 12 as 12 pm: 300 seconds is 12:05:00 am. From 13 on, 12 is taken
// off, so 13:01 becomes " 1:01:00 pm".
TEST(DateTime, TwelveHourClock)
{
    struct Case {
        int64_t time;
        const char* expected;
    } cases[] = {
        {300, "12:05:00 am GMT"},          {12 * 3600, "12:00:00 pm GMT"}, {11 * 3600 + 3599, "11:59:59 am GMT"},
        {13 * 3600 + 60, " 1:01:00 pm GMT"}, {23 * 3600, "11:00:00 pm GMT"},
    };
    for (const Case& c : cases) {
        CStr s;
        CDateTime(c.time, 0).FormatTime12(s);
        EXPECT_EQ(Text(s), c.expected) << c.time;
    }
}

TEST(DateTime, SetFromTextAndFailedBreakdown)
{
    ScopedZone zone("Europe/London");
    CDateTime d(0, 0);
    d.SetFromText("Tue, 17 Jun 2003 19:03:00 GMT", 0);
    EXPECT_EQ(d.time, kJune17);
    EXPECT_EQ(d.fields.tm_mday, 17);

    // Read before the calls, so that each current time must fall between this value and a second
    // reading taken afterwards.
    int64_t before = std::time(nullptr);
    for (const char* now : {"NOW", "TODAY"}) {
        d.SetFromText(now, 1);
        EXPECT_GE(d.time, before) << now;
        EXPECT_LE(d.time, std::time(nullptr)) << now;
        EXPECT_EQ(d.utc, 0);
    }
    d.SetFromText("now", 0);  // only the exact words
    EXPECT_EQ(d.time, 0);
    d.SetFromText(nullptr, 0);
    EXPECT_EQ(d.time, 0);
    // A failed parse still fills the fields, here with those of time 0, where tm_year 70 stands
    // for 1970.
    EXPECT_EQ(d.fields.tm_year, 70);

    // The constructor with one argument takes the local flag and not a time: 0 asks for the
    // current time in UTC.
    CDateTime current(0);
    EXPECT_GE(current.time, before);
    EXPECT_EQ(current.utc, 1);

    // A time no calendar can break down leaves an all-zero record, and the
    // date and time texts come out empty rather than garbled.
    CDateTime huge(INT64_MAX, 0);
    std::tm zero{};
    // Compares every byte of the record, so no member may keep a partial result.
    EXPECT_EQ(std::memcmp(&huge.fields, &zero, sizeof zero), 0);
    CStr s;
    huge.FormatDate(s);
    huge.FormatTime(s, 1);
    EXPECT_EQ(s.length, 0);
}

TEST(TmToTime, AgreesWithTimegmOnRandomAndUnnormalisedFields)
{
    // The fixed seed gives the same sequence on each run, so a reported case number can be
    // reproduced.
    std::mt19937 random(20030617);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int i = 0; i < 20000; i++) {
        std::tm fields{};
        bool wild = i % 4 == 0;  // a quarter with fields far outside their ranges
        fields.tm_sec = wild ? between(-100000, 100000) : between(0, 59);
        fields.tm_min = wild ? between(-5000, 5000) : between(0, 59);
        fields.tm_hour = wild ? between(-500, 500) : between(0, 23);
        fields.tm_mday = wild ? between(-800, 800) : between(1, 31);
        fields.tm_mon = wild ? between(-40, 40) : between(0, 11);
        // The years 1960 to 2045 reach past both ends of the accepted range, so refusals are
        // exercised as well as results.
        fields.tm_year = between(60, 145);
        std::tm expected = fields;
        // timegm also normalises the fields it is given, which makes the copy the reference for
        // the field checks below.
        int64_t reference = timegm(&expected);

        std::tm got = fields;
        int64_t offset = between(-50000, 50000);
        int64_t result = TmToTime(&got, offset, 0);
        int64_t wanted = reference + offset;
        // The year is tested apart from the sum: 31 Dec 1969 23:59:59 with an offset of 10 adds up
        // to 9, yet must give -1.
        if (expected.tm_year < 70 || wanted < 0 || wanted > INT32_MAX)
            wanted = -1;
        ASSERT_EQ(result, wanted) << "case " << i;
        // The fields must be normalised even when the result is -1, and they must not include the
        // offset, which goes into the returned seconds only.
        ASSERT_EQ(got.tm_sec, expected.tm_sec) << "case " << i;
        ASSERT_EQ(got.tm_min, expected.tm_min) << "case " << i;
        ASSERT_EQ(got.tm_hour, expected.tm_hour) << "case " << i;
        ASSERT_EQ(got.tm_mday, expected.tm_mday) << "case " << i;
        ASSERT_EQ(got.tm_mon, expected.tm_mon) << "case " << i;
        ASSERT_EQ(got.tm_year, expected.tm_year) << "case " << i;
        ASSERT_EQ(got.tm_yday, expected.tm_yday) << "case " << i;
        ASSERT_EQ(got.tm_wday, expected.tm_wday) << "case " << i;
    }
}

TEST(TmToTime, DaylightFlagAndTheEndsOfTheRange)
{
    std::tm fields{};
    GmTimeCopy(kJune17, &fields);
    fields.tm_isdst = 1;
    // With tm_isdst set, the third argument is taken off the result. The fields keep 19:03, which
    // is why the next call can reuse them.
    EXPECT_EQ(TmToTime(&fields, 0, 3600), kJune17 - 3600);
    fields.tm_isdst = 0;
    EXPECT_EQ(TmToTime(&fields, 0, 3600), kJune17);

    GmTimeCopy(INT32_MAX, &fields);
    EXPECT_EQ(TmToTime(&fields, 0, 0), INT32_MAX);
    fields.tm_sec++;  // 2038-01-19 03:14:08 does not wrap to a 1901 date
    EXPECT_EQ(TmToTime(&fields, 0, 0), -1);
    // The refused call still carried the second over into valid fields: 138 is 2038.
    EXPECT_EQ(fields.tm_year, 138);

    // Fields at the ends of int normalise without overflow.
    std::tm extreme{};
    extreme.tm_year = INT_MAX;
    extreme.tm_mon = INT_MAX;
    extreme.tm_mday = INT_MAX;
    extreme.tm_hour = INT_MAX;
    extreme.tm_min = INT_MAX;
    extreme.tm_sec = INT_MAX;
    // The offset is at its limit too, so adding it to the seconds must not overflow either.
    EXPECT_EQ(TmToTime(&extreme, INT64_MAX, 0), -1);
    extreme = std::tm{};
    extreme.tm_year = INT_MIN;
    extreme.tm_mon = INT_MIN;
    extreme.tm_mday = INT_MIN;
    EXPECT_EQ(TmToTime(&extreme, 0, 0), -1);
}

TEST(BrokenTime, ThreadRecordsAndCopies)
{
    ScopedZone zone("Asia/Tokyo");
    // LocalTm and GmTm fill the same record, so the Tokyo fields have to be checked before GmTm
    // overwrites them. A caller who needs both at once must copy one.
    std::tm* local = LocalTm(kJune17);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->tm_hour, 4);  // 04:03 on the 18th in Tokyo
    EXPECT_EQ(local->tm_mday, 18);
    std::tm* gm = GmTm(kJune17);
    ASSERT_EQ(gm, local);  // one record per thread
    EXPECT_EQ(gm->tm_hour, 19);

    std::tm* otherThreads = nullptr;
    // The pointer is only compared afterwards, never followed, as the record belongs to a thread
    // that may be gone.
    RunOnOtherThread([&] { otherThreads = GmTm(0); });
    EXPECT_NE(otherThreads, gm);

    EXPECT_EQ(GmTm(INT64_MAX), nullptr);
    std::tm copy;
    // The fill pattern shows that the zeros checked below were written by GmTimeCopy. Where GmTm
    // returns null for such a time, GmTimeCopy clears the record and still returns it.
    std::memset(&copy, 0x55, sizeof copy);
    EXPECT_EQ(GmTimeCopy(INT64_MAX, &copy), &copy);
    EXPECT_EQ(copy.tm_year, 0);
    EXPECT_EQ(copy.tm_mday, 0);
    GmTimeCopy(kJune17, &copy);
    EXPECT_EQ(copy.tm_hour, 19);
}

std::atomic<int> clockReads{0};

// Each reading differs from the one before, so a returned value tells which reading it came from:
// 1000 is the first, 1001 the second.
time_t CountingClock()
{
    return 1000 + clockReads.fetch_add(1);
}

TEST(CachedClock, ReadsTheClockOnceEvery32CallsPerThread)
{
    ClockSource previous = SetCachedClockReader(CountingClock);
    clockReads = 0;
    // A new thread starts with no cached time, whereas the test's own thread may already be part
    // way through its 32 calls.
    RunOnOtherThread([] {
        EXPECT_EQ(GetTimeCached(), 1000);  // the thread's first call reads
        for (int i = 1; i < 32; i++)
            EXPECT_EQ(GetTimeCached(), 1000);
        EXPECT_EQ(clockReads, 1);
        EXPECT_EQ(GetTimeCached(), 1001);  // the 33rd
        EXPECT_EQ(clockReads, 2);
        // The 33 calls so far and 607 here make 640, or 20 * 32, hence 20 readings. A byte wraps
        // at 256, a multiple of 32, so the rhythm survives the wrap.
        for (int i = 33; i < 32 * 20; i++)  // the one-byte counter wraps on the way
            GetTimeCached();
        EXPECT_EQ(clockReads, 20);
    });
    RunOnOtherThread([] { GetTimeCached(); });  // each thread starts afresh
    EXPECT_EQ(clockReads, 21);
    // The reader is shared by all threads, so leaving the counting one in place would give later
    // tests false times.
    SetCachedClockReader(previous);
}

time_t After2038()
{
    return time_t{INT32_MAX} + 100;
}

TEST(CachedClock, IsAClockSourceAndKeeps64BitTimes)
{
    ClockSource previous = SetCachedClockReader(After2038);
    RunOnOtherThread([] { EXPECT_EQ(GetTimeCached(), time_t{INT32_MAX} + 100); });
    SetCachedClockReader(previous);

    // A minimal machine whose constructor receives GetTimeCached as its clock, which shows that
    // the function fits where a clock source is wanted.
    struct Machine : CStateMachine<CState> {
        Machine() : CStateMachine<CState>(GetTimeCached) {}
        int HandleState(CState*) override { return 0; }
        void OnTimeout() override {}
    } machine;
    int64_t now = std::time(nullptr);
    EXPECT_GE(machine.clock, now - 1);
    EXPECT_LE(machine.clock, now + 1);
}

TEST(MillisecondClock, FollowsTheSystemClockAndNeverStepsBack)
{
    InitMillisecondTimer();
    int64_t first = GetMillisecondTime();
    int64_t systemMs = int64_t{std::time(nullptr)} * 1000;
    // std::time drops the part of a second, so the two clocks may differ by almost 1000 ms even
    // when they agree; the bounds leave room for that.
    EXPECT_GT(first, systemMs - 2000);
    EXPECT_LT(first, systemMs + 2000);
    int64_t last = first;
    for (int i = 0; i < 1000; i++) {
        int64_t next = GetMillisecondTime();
        // Equal values are allowed, since many calls fall within one millisecond.
        ASSERT_GE(next, last);
        last = next;
    }
}

TEST(TimeZone, BiasAndOffsetTexts)
{
    {
        ScopedZone zone("XXX5");
        EXPECT_EQ(GetTimeZoneBias(), 300);
        CStr s;
        AppendLocalZoneOffset(s);
        EXPECT_EQ(Text(s), "-0500");
    }
    {
        ScopedZone zone("IST-5:30");
        EXPECT_EQ(GetTimeZoneBias(), -330);
        EXPECT_FALSE(IsUSTimeZone());
    }
    // The bias counts minutes west of UTC, while the text shows the offset from UTC, so the sign
    // turns round: -330 becomes +0530 and 45 becomes -0045.
    struct Case {
        int32_t bias;
        const char* expected;
    } cases[] = {{0, "+0000"}, {-330, "+0530"}, {300, "-0500"}, {-60, "+0100"}, {45, "-0045"}, {-720, "+1200"}};
    for (const Case& c : cases) {
        CStr s("z=");
        // The return value is the length of the whole string, 2 for "z=" and 5 for the offset, not
        // the number of characters added.
        EXPECT_EQ(AppendZoneOffset(c.bias, s), 7);
        EXPECT_EQ(Text(s), std::string("z=") + c.expected);
    }
}

TEST(TimeZone, BiasIsKeptUntilRefreshed)
{
    ScopedZone zone("XXX5");
    EXPECT_EQ(GetTimeZoneBias(), 300);
    setenv("TZ", "XXX-1", 1);
    tzset();
    // tzset has changed the C library's zone, but the kept bias stays at 300 until
    // RefreshTimeZoneBias reads it again.
    EXPECT_EQ(GetTimeZoneBias(), 300);
    RefreshTimeZoneBias();
    EXPECT_EQ(GetTimeZoneBias(), -60);
}

// The text must be a prefix of a month name in any case, and the earliest month wins: "Ju" is June
// and "ma" is March. Anything beyond the name, as in "Junee" or "Jun,", gives 0.
TEST(DateNames, MonthByPrefix)
{
    struct Case {
        const char* text;
        int month;
    } cases[] = {
        {"J", 1},     {"Ju", 6},        {"Jul", 7},   {"June", 6}, {"JUNE", 6}, {"Sept", 9}, {"sep", 9},
        {"ma", 3},    {"December", 12}, {"Junee", 0}, {"x", 0},    {"", 0},     {"Jun,", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MonthFromNameText(c.text, kMonthAbbreviations, kMonthNames), c.month) << c.text;
    // "Sept" is longer than any abbreviation, so it is found only when the full names are
    // supplied.
    EXPECT_EQ(MonthFromNameText("Sept", kMonthAbbreviations, nullptr), 0);
    EXPECT_EQ(MonthFromNameText("Sept", nullptr, kMonthNames), 9);
    EXPECT_EQ(MonthFromNameText(nullptr, kMonthAbbreviations, kMonthNames), 0);
    // The length limits the comparison to "Aug"; all of "Augustus" would match no month.
    EXPECT_EQ(MonthFromName(3, "Augustus", kMonthAbbreviations, nullptr), 8);
    EXPECT_STREQ(kDayAbbreviations[7], "Sun");
}

// A file time counts steps of 100 nanoseconds from 1601, so one second is 10000000 steps.
TEST(FileTime, BothWays)
{
    uint64_t fileTime = 1;
    TimeToFileTime(0, &fileTime);
    EXPECT_EQ(fileTime, 116444736000000000ull);
    TimeToFileTime(kJune17, &fileTime);
    EXPECT_EQ(FileTimeToTime(fileTime), kJune17);
    EXPECT_EQ(FileTimeToTime(fileTime + 9999999), kJune17);  // parts of a second are dropped

    TimeToFileTime(int64_t{INT32_MAX} + 1, &fileTime);  // past 2038 stays exact in 64 bits
    EXPECT_EQ(FileTimeToTime(fileTime), int64_t{INT32_MAX} + 1);

    // One second before 1601 cannot be held in the unsigned value and becomes 0; a time too large
    // for it stops at UINT64_MAX.
    TimeToFileTime(-11644473601, &fileTime);
    EXPECT_EQ(fileTime, 0u);
    TimeToFileTime(INT64_MAX, &fileTime);
    EXPECT_EQ(fileTime, UINT64_MAX);

    // File times before 1970 and those with the top bit set give 0, the same result as 1970
    // itself.
    EXPECT_EQ(FileTimeToTime(0), 0);
    EXPECT_EQ(FileTimeToTime(116444736000000000ull - 10000000), 0);  // 1969
    EXPECT_EQ(FileTimeToTime(uint64_t{1} << 63), 0);
}

}  // namespace
