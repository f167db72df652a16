/*
 * Checks a date value that joins an instant to a time zone: fields are read and set in that zone,
 * and switching zones changes the fields but not the instant. The helpers build a value from a
 * Fields record and turn it back into text, so most tests compare readable dates. Months count
 * from 0 and weekdays from 0 for Sunday; only Show adds 1 to the month. Further tests cover spans,
 * formatting, and names and styles that depend on ICU's default locale, which is shared by the
 * whole process and so is put back after each of those tests.
 */
#include "foundation/time/calendar_date.h"

#include "foundation/time/broken_time.h"
#include "foundation/text/sz_buf.h"
#include "foundation/containers/xsz_list.h"
#include "tests/support/foundation/binstr_text.h"
#include "tests/foundation/list_items.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>
#include <vector>

namespace {

// The month is zero-based, as the setters expect: {2012, 2, 14, 0, 0, 0} is 14 March 2012.
struct Fields {
    int32_t year, month, day, hour, minute, second;
};

// All six fields are set, so no part of the date or time the value held before remains in the
// result.
void SetFields(CCalendarDate& date, const Fields& f) {
    date.SetYear(f.year);
    date.SetMonth(f.month);
    date.SetDay(f.day);
    date.SetHour(f.hour);
    date.SetMinute(f.minute);
    date.SetSecond(f.second);
}

Fields GetFields(const CCalendarDate& date) {
    return {date.GetYear(), date.GetMonth(), date.GetDay(), date.GetHour(), date.GetMinute(), date.GetSecond()};
}

// Comparing this text instead of six numbers makes a failed test print both dates in full.
std::string Show(const Fields& f) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month + 1, f.day, f.hour, f.minute,
             f.second);
    return text;
}

// A value in zoneId ("GMT" or an Olson name) holding fields.
void MakeIn(CCalendarDate& date, const char* zoneId, const Fields& f) {
    // The zone must be chosen before the fields. ToZone keeps the instant, so fields set earlier
    // would be shifted into the new zone.
    date.ToZone(zoneId);
    SetFields(date, f);
}

TEST(CalendarDateTest, FieldsGiveTheInstantInEveryZone) {
    CCalendarDate date;
    // A new value is unset until it is given fields. The zone switches below return whether they
    // changed anything, so a second ToGMT or ToLocalZone gives false.
    EXPECT_FALSE(date.set);
    MakeIn(date, "GMT", {2012, 2, 14, 0, 0, 0});
    EXPECT_TRUE(date.set);
    EXPECT_TRUE(date.IsGMT());
    EXPECT_EQ(date.GetTime(), 1331683200);
    EXPECT_FALSE(date.ToGMT());

    date.ToLocalZone();
    EXPECT_FALSE(date.IsGMT());
    EXPECT_FALSE(date.ToLocalZone());
    EXPECT_EQ(date.GetTime(), 1331683200);
    // The expected fields come from LocalTm rather than a literal, so the test holds whatever zone
    // the machine runs in.
    std::tm local = *LocalTm(1331683200);
    EXPECT_EQ(Show(GetFields(date)), Show({local.tm_year + 1900, local.tm_mon, local.tm_mday, local.tm_hour,
                                           local.tm_min, local.tm_sec}));
    EXPECT_TRUE(date.ToGMT());
    EXPECT_EQ(Show(GetFields(date)), "2012-03-14 00:00:00");
}

TEST(CalendarDateTest, MonthOutsideTheYearStoresJanuary) {
    struct Case {
        int32_t month, stored;
    } cases[] = {{0, 0}, {11, 11}, {12, 0}, {-1, 0}, {99, 0}};
    // Each value starts in June, so a stored 0 proves that January was written and the old month
    // not merely kept. Months 12 and -1 do not roll into a neighbouring year.
    for (const Case& c : cases) {
        CCalendarDate date;
        MakeIn(date, "GMT", {2012, 5, 10, 0, 0, 0});
        date.SetMonth(c.month);
        EXPECT_EQ(date.GetMonth(), c.stored) << c.month;
    }
}

TEST(CalendarDateTest, CopyClonesOnlyASetValue) {
    CCalendarDate source;
    MakeIn(source, "America/New_York", {2012, 6, 1, 12, 0, 0});
    CCalendarDate copy(source);
    EXPECT_TRUE(copy.set);
    EXPECT_EQ(copy.GetTime(), source.GetTime());
    EXPECT_EQ(Show(GetFields(copy)), "2012-07-01 12:00:00");
    // Changing the copy must leave the source at 12, which shows that the two do not share one
    // calendar.
    copy.SetHour(13);
    EXPECT_EQ(source.GetHour(), 12);

    // Choosing a zone does not by itself make a value set. A copy of such a value starts fresh,
    // without even the GMT choice.
    CCalendarDate unset;
    unset.ToGMT();
    CCalendarDate fresh(unset);
    EXPECT_FALSE(fresh.set);
    EXPECT_FALSE(fresh.IsGMT());
}

TEST(CalendarDateTest, AddAndSubtractSpansByCalendarFields) {
    // Adding months or years keeps the day where it exists and otherwise takes the month's last
    // day: 31 January plus one month is 29 February in 2012 but 28 February in 2013. Smaller units
    // carry upwards, as the second after 31 December 23:59:59 shows.
    struct Case {
        Fields start;
        CDateSpan span;
        const char* expected;
    } cases[] = {
        {{2012, 0, 31, 10, 0, 0}, {.months = 1}, "2012-02-29 10:00:00"},
        {{2013, 0, 31, 10, 0, 0}, {.months = 1}, "2013-02-28 10:00:00"},
        {{2012, 1, 29, 0, 0, 0}, {.years = 1}, "2013-02-28 00:00:00"},
        {{2012, 11, 31, 23, 59, 59}, {.seconds = 1}, "2013-01-01 00:00:00"},
        {{2012, 2, 14, 1, 0, 0}, {.days = 14, .hours = 1}, "2012-03-28 02:00:00"},
        {{2012, 0, 1, 0, 0, 0}, {.days = 1, .months = 1, .years = 1, .hours = 1, .minutes = 1, .seconds = 1},
         "2013-02-02 01:01:01"},
    };
    for (const Case& c : cases) {
        CCalendarDate date;
        MakeIn(date, "GMT", c.start);
        date.AddSpan(c.span);
        EXPECT_EQ(Show(GetFields(date)), c.expected) << Show(c.start);
    }

    CCalendarDate date;
    MakeIn(date, "GMT", {2012, 2, 31, 0, 0, 0});
    date.SubtractSpan({.months = 1});
    EXPECT_EQ(Show(GetFields(date)), "2012-02-29 00:00:00");
    // Continues from the shortened date, not from 31 March: 60 days before 29 February 2012 is 31
    // December 2011, and one hour less gives 30 December 23:00.
    date.SubtractSpan({.days = 60, .hours = 1});
    EXPECT_EQ(Show(GetFields(date)), "2011-12-30 23:00:00");
}

TEST(CalendarDateTest, DiffCountsFieldsFromYearsDown) {
    // The difference is counted in whole years first, then months, then days. From 31 January 2012
    // to 1 March 2013, one year leads to 31 January 2013, one month to 28 February, and one day
    // remains. When the first date is the earlier one, the fields come out negative.
    struct Case {
        Fields later, earlier;
        CDateSpan expected;
        int64_t totalSeconds;
    } cases[] = {
        {{2012, 2, 28, 2, 0, 0}, {2012, 2, 14, 1, 0, 0}, {.days = 14, .hours = 1}, 1213200},
        {{2012, 2, 14, 1, 0, 0}, {2012, 2, 28, 2, 0, 0}, {.days = -14, .hours = -1}, -1213200},
        {{2013, 2, 1, 0, 0, 0}, {2012, 0, 31, 0, 0, 0}, {.days = 1, .months = 1, .years = 1},
         86400 + 2592000 + 31536000},
        {{2012, 0, 1, 0, 0, 0}, {2011, 11, 31, 23, 59, 30}, {.seconds = 30}, 30},
    };
    for (const Case& c : cases) {
        CCalendarDate later, earlier;
        MakeIn(later, "GMT", c.later);
        MakeIn(earlier, "GMT", c.earlier);
        CDateSpan span = later.Diff(earlier);
        EXPECT_EQ(std::vector<int32_t>({span.years, span.months, span.days, span.hours, span.minutes, span.seconds}),
                  std::vector<int32_t>({c.expected.years, c.expected.months, c.expected.days, c.expected.hours,
                                        c.expected.minutes, c.expected.seconds}))
            << Show(c.later) << " from " << Show(c.earlier);
        // TotalSeconds works on the span alone, with 30 days to a month and 365 to a year, so it
        // is not always the time that really passed: the span of one year, one month and one day
        // counts as 396 days, though the two dates are 395 days apart.
        EXPECT_EQ(span.TotalSeconds(), c.totalSeconds);
        EXPECT_EQ(Show(GetFields(earlier)), Show(c.earlier)) << "Diff must not move its argument";
    }
}

TEST(CalendarDateTest, DaysInMonthFollowLeapYears) {
    // Months are zero-based, so 1 is February. 1900 is no leap year because it divides by 100 but
    // not by 400; 2000 divides by both.
    struct Case {
        int32_t year, month, days;
    } cases[] = {{2012, 1, 29}, {2013, 1, 28}, {1900, 1, 28}, {2000, 1, 29}, {2012, 3, 30}, {2012, 11, 31}};
    for (const Case& c : cases) {
        CCalendarDate date;
        // Day 15 exists in every month, so the set-up cannot spill over into the next one.
        MakeIn(date, "GMT", {c.year, c.month, 15, 0, 0, 0});
        EXPECT_EQ(date.GetDaysInMonth(), c.days) << c.year << "-" << c.month + 1;
    }
}

TEST(CalendarDateTest, SetDayOfWeekStaysInTheChosenWeek) {
    // 2012-03-14 is a Wednesday, 2012-03-18 a Sunday.
    struct Case {
        int32_t startDay, weekday;
        // Decides which week a Sunday belongs to. With Monday first, the week of Wednesday the
        // 14th runs from the 12th to the 18th and its Sunday is the 18th; with Sunday first it
        // runs from the 11th to the 17th and its Sunday is the 11th.
        bool mondayFirst;
        int32_t resultDay;
    } cases[] = {
        {14, 0, true, 18},  {14, 1, true, 12},  {14, 6, true, 17},  {14, 3, true, 14},
        {14, 0, false, 11}, {14, 1, false, 12}, {14, 6, false, 17}, {18, 1, true, 12},
        {18, 1, false, 19}, {18, 0, true, 18},
    };
    for (const Case& c : cases) {
        CCalendarDate date;
        MakeIn(date, "GMT", {2012, 2, c.startDay, 9, 30, 0});
        // Only the date may move; the time of 09:30 has to survive.
        date.SetDayOfWeek(c.weekday, c.mondayFirst);
        EXPECT_EQ(Show(GetFields(date)), Show({2012, 2, c.resultDay, 9, 30, 0}))
            << c.startDay << " to " << c.weekday << (c.mondayFirst ? " monday first" : " sunday first");
    }
}

TEST(CalendarDateTest, ZoneSwitchKeepsTheInstantAcrossDaylightEdges) {
    // New York in 2012: daylight time from 2012-03-11 07:00 UTC to 2012-11-04 06:00 UTC.
    struct Case {
        // The instants lie one second apart around each change. In March the clock jumps from
        // 01:59:59 to 03:00:00; in November it falls back from 01:59:59 to 01:00:00.
        Fields utc;
        const char* newYork;
    } cases[] = {
        {{2012, 2, 11, 6, 59, 59}, "2012-03-11 01:59:59"},
        {{2012, 2, 11, 7, 0, 0}, "2012-03-11 03:00:00"},
        {{2012, 10, 4, 5, 59, 59}, "2012-11-04 01:59:59"},
        {{2012, 10, 4, 6, 0, 0}, "2012-11-04 01:00:00"},
        {{2012, 6, 1, 16, 0, 0}, "2012-07-01 12:00:00"},
        {{2012, 0, 1, 4, 30, 0}, "2011-12-31 23:30:00"},
    };
    for (const Case& c : cases) {
        CCalendarDate date;
        MakeIn(date, "GMT", c.utc);
        int64_t instant = date.GetTime();
        EXPECT_TRUE(date.ToZone("America/New_York"));
        // The value is already in this zone, so nothing changes and the result is false.
        EXPECT_FALSE(date.ToZone("America/New_York"));
        EXPECT_EQ(Show(GetFields(date)), c.newYork) << Show(c.utc);
        // The fields alone cannot prove this, because in November the hour from 01:00 occurs twice
        // in New York.
        EXPECT_EQ(date.GetTime(), instant);
        EXPECT_TRUE(date.ToGMT());
        EXPECT_EQ(Show(GetFields(date)), Show(c.utc));
    }

    // Local fields set in New York resolve with the offset then in force.
    CCalendarDate summer, winter;
    MakeIn(summer, "America/New_York", {2012, 6, 1, 12, 0, 0});
    MakeIn(winter, "America/New_York", {2012, 0, 1, 12, 0, 0});
    // Noon is 16:00 UTC in July, four hours behind, and 17:00 UTC in January, five hours behind.
    EXPECT_EQ(summer.GetTime(), 1341158400);
    EXPECT_EQ(winter.GetTime(), 1325437200);

    CCalendarDate date;
    // An unknown or null zone name also gives false, so false alone does not tell a bad name from
    // a zone that was already in use.
    EXPECT_FALSE(date.ToZone("Nowhere/Atlantis"));
    EXPECT_FALSE(date.ToZone(nullptr));
}

TEST(CalendarDateTest, FormatPatternUsesTheValueZone) {
    struct Case {
        const char* zone;
        // ICU pattern letters; text in single quotes, such as the T, is copied as it is. ZZZZZ
        // writes the offset, as Z for GMT and as -05:00 for New York on this date.
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"GMT", "yyyy-MM-dd'T'HH:mm:ss", "2012-03-04T05:06:07"},
        {"GMT", "yyyyMMdd'T'HHmmssZZZZZ", "20120304T050607Z"},
        {"GMT", "yyyyMMdd'T'HHmmss", "20120304T050607"},
        {"America/New_York", "yyyyMMdd'T'HHmmssZZZZZ", "20120304T000607-05:00"},
        {"GMT", "d.M.yy H:mm", "4.3.12 5:06"},
        {"GMT", "yyyy-MM-dd'T'HH:mm:ss", "2012-03-04T05:06:07"},
    };
    for (const Case& c : cases) {
        CCalendarDate date;
        // The fields are set in GMT and the zone is switched afterwards, so New York shows
        // 00:06:07 for 05:06:07 GMT.
        MakeIn(date, "GMT", {2012, 2, 4, 5, 6, 7});
        date.ToZone(c.zone);
        // The old content must be gone afterwards: FormatPattern replaces what the buffer holds,
        // whereas FormatISOTimeUTC in the next test adds to it.
        CSZBuf out("stale");
        EXPECT_TRUE(date.FormatPattern(out, c.pattern));
        EXPECT_EQ(Text(out), c.expected) << c.pattern << " in " << c.zone;
    }
}

TEST(CalendarDateTest, FormatISOTimeUTCAppends) {
    struct Case {
        // Needs 64 bits: the last case, at the end of 2099, is beyond the range of a signed 32-bit
        // count of seconds.
        int64_t time;
        const char* expected;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1331683200, "2012-03-14T00:00:00Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        CSZBuf out("at ");
        FormatISOTimeUTC(c.time, out);
        EXPECT_EQ(Text(out), std::string("at ") + c.expected);
    }
}

// Switches the default locale for one test and puts the old one back.
class CalendarNamesTest : public ::testing::Test {
protected:
    // GoogleTest calls this even when an assertion in the test has failed, so a changed locale
    // does not reach later tests.
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved, status);
    }
    static void UseLocale(const char* name) {
        // ICU calls do nothing when they are handed a status that already holds an error, so each
        // call starts with a clean one.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }

    // Filled when the fixture is constructed, before the test body changes the locale. It has to
    // be a copy, since getDefault returns a reference.
    icu::Locale saved = icu::Locale::getDefault();
};

TEST_F(CalendarNamesTest, MonthAndDayNamesFollowTheLocale) {
    struct Case {
        const char* locale;
        std::vector<std::string> months, days;
        std::string wednesdayShort;
    } cases[] = {
        {"en_US",
         {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"},
         {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
         "Wed"},
        // Names come out in ISO-8859-1: "M\xE4rz" is März.
        {"de_DE",
         {"Januar", "Februar", "M\xE4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
          "November", "Dezember"},
         {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
         "Mi."},
    };
    for (const Case& c : cases) {
        // The names are looked up in the default locale, so it must be switched before they are
        // fetched.
        UseLocale(c.locale);
        CXSZList months, days;
        // January and Sunday come first in every locale, so a position in a list equals the
        // zero-based month or weekday number. FormatDayName counts the same way: 3 is Wednesday.
        GetMonthNames(months);
        GetDayNames(days);
        EXPECT_EQ(Items(months), c.months) << c.locale;
        EXPECT_EQ(Items(days), c.days) << c.locale;
        CSZBuf name;
        FormatDayName(3, 0, name);
        EXPECT_EQ(Text(name), c.wednesdayShort) << c.locale;
    }
}

TEST_F(CalendarNamesTest, StylesFollowTheLocale) {
    // The expected texts come from ICU's locale data, down to the year, which has two digits for
    // en_US and four for en_GB. Different ICU data may call for different texts here.
    struct Case {
        const char* locale;
        CalendarStyle style;
        const char* expected;
    } cases[] = {
        {"en_US", CalendarStyle::ShortDate, "3/4/12"},
        {"de_DE", CalendarStyle::ShortDate, "04.03.12"},
        {"de_DE", CalendarStyle::ShortTime, "05:06"},
        // The locale puts a narrow no-break space before "AM", which
        // ISO-8859-1 cannot hold: it must come out as a plain space.
        {"en_US", CalendarStyle::ShortTime, "5:06 AM"},
        {"de_DE", CalendarStyle::ShortDateMediumTime, "04.03.12, 05:06:07"},
        {"en_GB", CalendarStyle::ShortDateMediumTime, "04/03/2012, 05:06:07"},
    };
    for (const Case& c : cases) {
        UseLocale(c.locale);
        CCalendarDate date;
        // The value stays in GMT, so the formatted times do not depend on the machine's zone.
        MakeIn(date, "GMT", {2012, 2, 4, 5, 6, 7});
        CSZBuf out;
        EXPECT_TRUE(date.FormatStyle(out, c.style));
        EXPECT_EQ(Text(out), c.expected) << c.locale << " " << static_cast<int>(c.style);
    }
}

}  // namespace
