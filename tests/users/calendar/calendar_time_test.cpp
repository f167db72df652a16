// Calendar time values: text forms, arithmetic, durations, periods,
// triggers, seconds since 1970, the binary form, and Julian days checked
// against python3's datetime.
#include "foundation/text/binstr.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/calendar_times.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_date_math.h"
#include "users/calendar/ical_duration.h"
#include "users/calendar/ical_period.h"
#include "users/calendar/ical_time.h"
#include "users/calendar/ical_time_zone.h"
#include "users/calendar/ical_trigger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

// The CStr may come back with null data, and building a std::string from null is undefined, so
// null turns into empty text. Returning a std::string also makes the comparisons go by content,
// not by pointer.
std::string FormatTime(const CICalTime& t)
{
    CStr out;
    t.FormatProperty(out);
    return out.data ? out.data : "";
}

std::string FormatDuration(const CICalDuration& d)
{
    CStr out;
    d.Format(out);
    return out.data ? out.data : "";
}

}  // namespace

TEST(CalendarTimeText, ParsesAndWritesEveryForm)
{
    struct Case {
        const char* text;
        int result;
        const char* written;  // null: not compared
        bool utc;
        bool dateOnly;
    };
    const Case cases[] = {
        {"20070315", kCalendarOk, "20070315", false, true},
        {"20070315T101500", kCalendarOk, "20070315T101500", false, false},
        {"20070315T101500Z", kCalendarOk, "20070315T101500Z", true, false},
        {"TZID=UTC:20070315T101500", kCalendarOk, "20070315T101500Z", true, false},
        {"tzid=utc;:20070315T101500", kCalendarOk, "20070315T101500Z", true, false},
        {"TZID=Europe/Berlin:20070315T101500", kCalendarMalformed, nullptr, false, false},
        {"20070315T101500X", kCalendarMalformed, nullptr, false, false},
        {"20071315T251500", kCalendarOk, "20071315T251500", false, false},
        {"2007-03-15", kCalendarMalformed, nullptr, false, false},
        {"20070315X101500", kCalendarMalformed, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CICalTime t;
        EXPECT_EQ(c.result, t.Parse(c.text));
        // A null text ends the row after the result code, so what a refused parse leaves in t is
        // not pinned here. Going on would compare a null pointer with a std::string.
        if (!c.written)
            continue;
        EXPECT_EQ(c.written, FormatTime(t));
        EXPECT_EQ(c.utc, t.IsUtc());
        EXPECT_EQ(c.dateOnly, t.IsDateOnly());
    }
    // Empty and null text both report success and change nothing. Starting from a real date makes
    // an unwanted reset visible.
    CICalTime untouched = CalendarTime(2001, 2, 3);
    EXPECT_EQ(kCalendarOk, untouched.Parse(""));
    EXPECT_EQ(kCalendarOk, untouched.Parse(nullptr));
    EXPECT_EQ("20010203T000000", FormatTime(untouched));

    // Month 13 and hour 25 are stored as read; adjusting by zero keeps them.
    CICalTime odd;
    odd.Parse("20071315T251500");
    odd.Adjust(0, 0, 0, 0);
    EXPECT_EQ(13, odd.month);
    EXPECT_EQ(25, odd.hour);

    // A 15-character date-time keeps the zone it had.
    CICalTime zoned = CalendarTime(2000, 1, 1, 0, 0, 0, kICalUtc);
    // The parsed text has no Z, so the Z in the expected output can come only from this zone.
    zoned.zone = UtcZone();
    zoned.Parse("20100102T030405");
    EXPECT_EQ("20100102T030405Z", FormatTime(zoned));
}

TEST(CalendarTimeText, ZoneParameterNamesOnlyRealZones)
{
    // The time holds a bare pointer to the zone, so the zone has to outlive every use of t. Its
    // name goes in front as TZID, while UTC is written as a trailing Z and a null zone adds
    // nothing.
    CICalTimeZone berlin("Europe/Berlin");
    CICalTime t = CalendarTime(2010, 5, 1, 9);
    t.zone = &berlin;
    EXPECT_EQ("TZID=Europe/Berlin:20100501T090000", FormatTime(t));
    t.zone = UtcZone();
    EXPECT_EQ("20100501T090000Z", FormatTime(t));
    t.zone = nullptr;
    EXPECT_EQ("20100501T090000", FormatTime(t));
}

TEST(CalendarTimeMath, LeapYearsMonthsAndWeekdays)
{
    struct LeapCase {
        int year;
        int leap;
    };
    // The years lie on both sides of 1752. Up to then every fourth year is leap, so 1700 counts;
    // after it a century must also divide by 400, so 1800, 1900 and 2100 do not.
    for (const LeapCase& c : {LeapCase{1600, 1}, LeapCase{1700, 1}, LeapCase{1752, 1}, LeapCase{1800, 0},
                              LeapCase{1900, 0}, LeapCase{2000, 1}, LeapCase{2004, 1}, LeapCase{2100, 0}}) {
        EXPECT_EQ(c.leap, IsLeapYear(c.year)) << c.year;
    }
    EXPECT_EQ(29, DaysInMonth(2, 2000));
    EXPECT_EQ(28, DaysInMonth(2, 1900));
    EXPECT_EQ(0, DaysInMonth(13, 2000));
    // 1 January 2000 was a Saturday, so weekdays run from 1 for Sunday to 7 for Saturday. The 6
    // passed to NthWeekdayOfMonth below is therefore Friday.
    EXPECT_EQ(7, DayOfWeek(CalendarTime(2000, 1, 1)));
    EXPECT_EQ(0, WeekNumber(CalendarTime(2006, 1, 1)));  // a Sunday
    EXPECT_EQ(366, DayOfYear(CalendarTime(2000, 12, 31)));
    EXPECT_EQ(365, DayOfYear(CalendarTime(2100, 12, 31)));
    // February 2009 began on a Sunday, so its Fridays are 6, 13, 20 and 27. A negative count works
    // back from the end of the month, and the result is a day of the month.
    EXPECT_EQ(13, NthWeekdayOfMonth(6, 2, CalendarTime(2009, 2, 1)));   // second Friday of February 2009
    EXPECT_EQ(27, NthWeekdayOfMonth(6, -1, CalendarTime(2009, 2, 1)));  // last Friday
    // Days outside the year roll into its neighbours: day 0 of 2001 is the last day of 2000, and
    // day 366 of a 365-day year is the next 1 January. Day 60 of 2000 is 31 + 29, the leap day.
    // The results are date-only, hence no T part in the text.
    const CICalTime before = TimeFromDayOfYear(0, 2001);
    EXPECT_EQ("20001231", FormatTime(before));
    EXPECT_EQ("20020101", FormatTime(TimeFromDayOfYear(366, 2001)));
    EXPECT_EQ("20000229", FormatTime(TimeFromDayOfYear(60, 2000)));
    // The weekday survives the move: Wednesday the 6th lies in week 1, so week 4 is 21 days later,
    // Wednesday the 27th.
    CICalTime moved = CalendarTime(2010, 1, 6);
    EXPECT_EQ(1, SetWeekNumber(moved, 4));
    EXPECT_EQ("20100127T000000", FormatTime(moved));
}

TEST(CalendarTimeMath, AdjustCarriesEveryField)
{
    struct Case {
        CICalTime start;
        int64_t days, hours, minutes, seconds;
        const char* expected;
    };
    // Some rows need working out. Hour 23 plus 25 is 48, two whole days. Forty times 365 days
    // falls ten leap days short of forty years, so 31 January 2007 lands on 21 January 2047. The
    // century before 1 March 2000 has 36525 days, so going back 36524 stops at 2 March 1900.
    // 146097 days are exactly 400 Gregorian years. Month 14 of 2007 is carried to February 2008
    // once there is something to add.
    const Case cases[] = {
        {CalendarTime(2007, 12, 31), 1, 0, 0, 0, "20080101T000000"},
        {CalendarTime(2008, 3, 1), -1, 0, 0, 0, "20080229T000000"},
        {CalendarTime(2007, 1, 1, 23), 0, 25, 0, 0, "20070103T000000"},
        {CalendarTime(2007, 1, 1, 0, 0, 5), 0, 0, 0, -10, "20061231T235955"},
        {CalendarTime(2007, 1, 31), 0, 0, 0, 86400LL * 365 * 40, "20470121T000000"},
        {CalendarTime(2000, 3, 1), -36524, 0, 0, 0, "19000302T000000"},
        {CalendarTime(2000, 3, 1), 146097, 0, 0, 0, "24000301T000000"},
        {CalendarTime(2007, 14, 3), 1, 0, 0, 0, "20080204T000000"},
    };
    for (const Case& c : cases) {
        // Adjust changes the time in place, so the row is copied first.
        CICalTime t = c.start;
        t.Adjust(c.days, c.hours, c.minutes, c.seconds);
        EXPECT_EQ(c.expected, FormatTime(t)) << c.expected;
    }
    // November plus three gives month 14, which becomes February 2008, and the 30th stays although
    // February has no such day. AddMonths can thus yield a date that does not exist.
    CICalTime months = CalendarTime(2007, 11, 30);
    months.AddMonths(3);
    EXPECT_EQ("20080230T000000", FormatTime(months));  // day untouched
    months.AddMonths(-14);
    EXPECT_EQ("20061230T000000", FormatTime(months));
}

TEST(CalendarDuration, ParsesAndWrites)
{
    struct Case {
        const char* text;
        int result;
        const char* written;
        int64_t seconds;
    };
    // Refused texts are still checked for value, because the parser keeps what it read before the
    // fault: P1D2W leaves one day, and -P15M leaves just the sign, since M for minutes needs a T
    // before it. P1DT2H3M4S is 86400 + 7200 + 180 + 4 = 93784 seconds. A count too large for 32
    // bits is held at 2147483647, and the LL suffix keeps the expected product from overflowing
    // int.
    const Case cases[] = {
        {"P", kCalendarOk, "P", 0},
        {"PT", kCalendarOk, "P", 0},
        {"P1W", kCalendarOk, "P1W", 604800},
        {"-PT15M", kCalendarOk, "-PT15M", -900},
        {"P1DT2H3M4S", kCalendarOk, "P1DT2H3M4S", 93784},
        {"+P1D", kCalendarMalformed, "P1D", 86400},
        {"P1D2W", kCalendarMalformed, "P1D", 86400},
        {"PT1H1H", kCalendarMalformed, "PT1H", 3600},
        {"-P15M", kCalendarMalformed, "-P", 0},
        {"P1WT1H", kCalendarMalformed, "P1W", 604800},
        {"1D", kCalendarMalformed, "P", 0},
        {"PP1D", kCalendarOk, "P1D", 86400},
        {"P99999999999D", kCalendarOk, "P2147483647D", 2147483647LL * 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CICalDuration d;
        EXPECT_EQ(c.result, d.Parse(c.text));
        EXPECT_EQ(c.written, FormatDuration(d));
        EXPECT_EQ(c.seconds, d.ToSeconds());
    }
}

TEST(CalendarDuration, AddingAndMeasuring)
{
    // A week is seven whole days, whatever the time of day.
    CICalTime t = CalendarTime(2010, 5, 3, 9, 30);
    CICalDuration week;
    week.Parse("P1W");
    t.AddDuration(week);
    EXPECT_EQ("20100510T093000", FormatTime(t));
    CICalDuration back;
    // The leading minus covers the day and the hour alike: 10 May 09:30 goes back to 9 May 08:30.
    back.Parse("-P1DT1H");
    t.AddDuration(back);
    EXPECT_EQ("20100509T083000", FormatTime(t));

    // Eight days split into one week and one day, followed by the time part. The earlier time goes
    // first; swapping the order, as in the next call, gives a minus sign.
    const CICalDuration between =
        CICalDuration::Between(CalendarTime(2007, 1, 1, 0, 0, 0, kICalUtc), CalendarTime(2007, 1, 9, 1, 2, 3, kICalUtc));
    EXPECT_EQ("P1W1DT1H2M3S", FormatDuration(between));
    const CICalDuration negative =
        CICalDuration::Between(CalendarTime(2007, 1, 2, 0, 0, 0, kICalUtc), CalendarTime(2007, 1, 1, 0, 0, 0, kICalUtc));
    EXPECT_EQ("-P1D", FormatDuration(negative));
    EXPECT_TRUE(negative.Equals(between) == false);
    // No sign is set on oneDay, yet a span written as -P1D equals it. Code that cares about
    // direction cannot rely on Equals alone.
    CICalDuration oneDay;
    oneDay.days = 1;
    EXPECT_TRUE(negative.Equals(oneDay));
}

TEST(CalendarPeriod, StartWithEndOrDuration)
{
    CICalPeriod withEnd;
    EXPECT_EQ(kCalendarOk, withEnd.Parse("19970101T180000Z/19970102T070000Z"));
    EXPECT_EQ("19970102T070000Z", FormatTime(withEnd.end));
    // A period given by its length keeps that length and leaves the end null, so a reader has to
    // look at both. 5 h 30 min is 19800 seconds.
    CICalPeriod withDuration;
    EXPECT_EQ(kCalendarOk, withDuration.Parse("19970101T180000Z/PT5H30M"));
    EXPECT_TRUE(withDuration.end.IsNull());
    EXPECT_EQ(19800, withDuration.duration.ToSeconds());
    CICalPeriod bad;
    EXPECT_EQ(kCalendarMalformed, bad.Parse(""));
    // A length of zero is refused just like unreadable text.
    EXPECT_EQ(kCalendarMalformed, bad.Parse("19970101T180000Z/PT0S"));
    EXPECT_EQ(kCalendarMalformed, bad.Parse("19970101T180000Z/junk"));
    // Text without a slash reports success but sets no start, so kCalendarOk alone does not show
    // that a period was read.
    CICalPeriod noSlash;
    EXPECT_EQ(kCalendarOk, noSlash.Parse("19970101T180000Z"));
    EXPECT_TRUE(noSlash.start.IsNull());

    // One value fills either the time or the period. After a period has been read the time is
    // still null, which tells the two apart.
    CICalDateOrPeriod single;
    single.ParseTimeOrPeriod("19970714");
    EXPECT_EQ("19970714", FormatTime(single.time));
    CICalDateOrPeriod period;
    period.ParseTimeOrPeriod("19970101T180000Z/PT5H");
    EXPECT_TRUE(period.time.IsNull());
    EXPECT_EQ("19970101T180000Z", FormatTime(period.period.start));
}

TEST(CalendarTrigger, RelativeAndAbsolute)
{
    // Start and end lie an hour apart, so the same -PT5M shows which one was used: 09:55 from the
    // end, 08:55 from the start.
    const CICalTime start = CalendarTime(2010, 5, 1, 9, 0, 0, kICalUtc);
    const CICalTime end = CalendarTime(2010, 5, 1, 10, 0, 0, kICalUtc);
    struct Case {
        const char* text;
        int result;
        const char* expected;
    };
    // The result is 1 when trigger text was handled and 0 for empty text, but the output is set in
    // both cases. An unknown RELATED word still returns 1 and gives the plain start, without the
    // 15 minutes. An absolute date-time ignores start and end.
    const Case cases[] = {
        {";RELATED=END:-PT5M", 1, "20100501T095500Z"},
        {";RELATED=START:-PT5M", 1, "20100501T085500Z"},
        {";VALUE=DATE-TIME:19980101T050000Z", 1, "19980101T050000Z"},
        {";VALUE=DURATION:-P1D", 1, "20100430T090000Z"},
        {":-PT15M", 1, "20100501T084500Z"},
        {";RELATED=SOMETHING:-PT15M", 1, "20100501T090000Z"},
        {"", 0, "20100501T090000Z"},
    };
    for (const Case& c : cases) {
        CICalTime out;
        EXPECT_EQ(c.result, ComputeTriggerTime(c.text, start, end, out)) << c.text;
        EXPECT_EQ(c.expected, FormatTime(out)) << c.text;
    }
}

TEST(CalendarTimeSeconds, RangeAndRoundTrip)
{
    // Zero stands both for an unset time and for the first second of 1970, so the number cannot
    // tell them apart. Times before 1970 and a month of 13 give -1.
    EXPECT_EQ(0, CICalTime().ToTimeT(true));
    EXPECT_EQ(0, CalendarTime(1970, 1, 1, 0, 0, 0, kICalUtc).ToTimeT(true));
    EXPECT_EQ(-1, CalendarTime(1969, 12, 31, 23, 0, 0, kICalUtc).ToTimeT(true));
    EXPECT_EQ(-1, CalendarTime(2000, 13, 1, 0, 0, 0, kICalUtc).ToTimeT(true));
    // Past 2038 in 64 bits.
    EXPECT_EQ(2147483648LL, CalendarTime(2038, 1, 19, 3, 14, 8, kICalUtc).ToTimeT(true));
    EXPECT_EQ(4102444800LL, CalendarTime(2100, 1, 1, 0, 0, 0, kICalUtc).ToTimeT(true));
    CICalTime back;
    // 3661 seconds are one hour, one minute and one second, so each time field must come out as
    // 01.
    back.FromUTCTimeT(4102444800LL + 3661);
    EXPECT_EQ("21000101T010101Z", FormatTime(back));
    CICalTime dateOnly;
    // With the date-only flag, the 5000 seconds past midnight are dropped and three full days lead
    // to 4 January.
    dateOnly.FromTimeT(86400 * 3 + 5000, true, nullptr);
    EXPECT_EQ("19700104", FormatTime(dateOnly));
    // Midnight on 1 January 1970 does not count as valid, while one second later does.
    EXPECT_FALSE(CalendarTime(1970, 1, 1).IsValid());
    EXPECT_TRUE(CalendarTime(1970, 1, 1, 0, 0, 1).IsValid());
}

TEST(CalendarTimeSeconds, BinaryFormRefusesWhatItCannotHold)
{
    TempFolder folder;
    // No separator is added here, so Path() has to end with one.
    const std::string path = folder.Path() + "times.bin";
    // The plus sign allows reading back through the same handle. C requires a reposition between
    // writing and reading, which the rewind below provides.
    FILE* file = std::fopen(path.c_str(), "wb+");
    ASSERT_NE(nullptr, file);
    const CICalTime inRange = CalendarTime(2030, 6, 1, 12, 0, 0, kICalUtc);
    EXPECT_TRUE(inRange.Write(file));
    EXPECT_FALSE(CalendarTime(2040, 6, 1, 12, 0, 0, kICalUtc).Write(file));
    EXPECT_FALSE(CalendarTime(1960, 6, 1, 12, 0, 0, kICalUtc).Write(file));
    // One accepted write takes five bytes. The position also shows that the refused times, 2040
    // and 1960, put nothing in the file, so a failed write does not shift later records.
    EXPECT_EQ(5, std::ftell(file));
    std::rewind(file);
    CICalTime read;
    EXPECT_TRUE(read.Read(file));
    EXPECT_EQ("20300601T120000Z", FormatTime(read));
    // The single record has been used up, so the next read meets the end of the file and must
    // fail.
    EXPECT_FALSE(read.Read(file));
    std::fclose(file);
}

TEST(CalendarTimeCompare, DateOnlyAndZones)
{
    // A date-only value sorts before midnight of the same day, unless both are compared as
    // date-times.
    EXPECT_EQ(-1, CICalTime::Compare(CalendarTime(2010, 5, 1, 0, 0, 0, kICalDateOnly), CalendarTime(2010, 5, 1)));
    EXPECT_EQ(0, CICalTime::CompareAsDateTimes(CalendarTime(2010, 5, 1, 0, 0, 0, kICalDateOnly), CalendarTime(2010, 5, 1)));
    EXPECT_EQ(0, CICalTime::Compare(CalendarTime(2010, 5, 1, 0, 0, 0, kICalDateOnly),
                                    CalendarTime(2010, 5, 1, 0, 0, 0, kICalDateOnly)));
    CICalTimeZone plusTwo("plus-two");
    // The offset is in seconds east of UTC: 7200 makes 11:00 local the same instant as 09:00 UTC,
    // and Compare works on instants, not on the written hours.
    plusTwo.AddFixedOffset(7200, "two hours east");
    CICalTime local = CalendarTime(2010, 5, 1, 11);
    local.zone = &plusTwo;
    EXPECT_EQ(0, CICalTime::Compare(local, CalendarTime(2010, 5, 1, 9, 0, 0, kICalUtc)));
    EXPECT_EQ(1, CICalTime::Compare(local, CalendarTime(2010, 5, 1, 8, 59, 59, kICalUtc)));
    CICalTime utc = CalendarTime(2010, 5, 1, 23, 0, 0, kICalUtc);
    // Conversion changes the fields and the zone but not the instant: 23:00 UTC reads as 01:00 the
    // next day, and the seconds since 1970 still match 1 May 23:00 UTC.
    utc.ConvertToZone(&plusTwo);
    EXPECT_EQ("TZID=plus-two:20100502T010000", FormatTime(utc));
    EXPECT_EQ(1272754800LL, utc.ToTimeT(true));
}

// Julian days and weekdays of random dates agree with python3's proleptic
// Gregorian calendar after 1752.
TEST(CalendarTimeMath, JulianDaysAgreeWithPython)
{
    TempFolder folder;
    // The fixed seed gives the same 400 dates in every run, so a failure can be repeated.
    std::mt19937 random(4411);
    std::ostringstream dates;
    std::vector<CICalTime> times;
    for (int i = 0; i < 400; ++i) {
        // Years run from 1753 to 9752, inside the range up to 9999 that Python's datetime accepts.
        // Days stop at 28, so every month has the chosen day.
        const int year = 1753 + static_cast<int>(random() % 8000);
        const int month = 1 + static_cast<int>(random() % 12);
        const int day = 1 + static_cast<int>(random() % 28);
        times.push_back(CalendarTime(year, month, day));
        dates << year << ' ' << month << ' ' << day << '\n';
    }
    // The unnamed stream closes at the end of the statement, so the file is complete before Python
    // opens it.
    std::ofstream(folder.Path() + "dates.txt") << dates.str();
    // Python's ordinal for 1 January 2000 is 730120, and adding 1721424 gives 2451544, the whole
    // part of the Julian day 2451544.5 at that midnight. The weekday formula turns ISO Sunday, 7,
    // into 1 and Saturday, 6, into 7.
    std::ofstream(folder.Path() + "julian.py")
        << "import datetime, sys\n"
           "for line in open(sys.argv[1]):\n"
           "    y, m, d = map(int, line.split())\n"
           "    day = datetime.date(y, m, d)\n"
           "    print(day.toordinal() + 1721424, day.isoweekday() % 7 + 1, day.timetuple().tm_yday)\n";
    const ToolResult result =
        RunTool({"/usr/bin/python3", folder.Path() + "julian.py", folder.Path() + "dates.txt"}, 30000);
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::istringstream lines(result.output);
    // The script prints one line for each input line, in order, so reading along with the vector
    // pairs each date with its own answers.
    for (const CICalTime& t : times) {
        long long julian = 0;
        int weekday = 0;
        int yearDay = 0;
        ASSERT_TRUE(lines >> julian >> weekday >> yearDay);
        JulianInstant instant;
        instant.year = t.year;
        instant.month = t.month;
        instant.day = t.day;
        DateToJulianDay(instant);
        // Midnight lies half a day after the Julian day number of noon before it.
        EXPECT_EQ(julian, static_cast<long long>(instant.julianDay)) << FormatTime(t);
        EXPECT_EQ(weekday, DayOfWeek(t)) << FormatTime(t);
        EXPECT_EQ(yearDay, DayOfYear(t)) << FormatTime(t);
        // Only the Julian day goes into a fresh value, so the date fields checked below must come
        // from the conversion back.
        JulianInstant back;
        back.julianDay = instant.julianDay;
        JulianDayToDate(back);
        EXPECT_EQ(t.year, back.year);
        EXPECT_EQ(t.month, back.month);
        EXPECT_EQ(t.day, back.day);
        EXPECT_EQ(yearDay, back.dayOfYear) << FormatTime(t);
    }
}
