// Recurrence rules and their expansion: the rule text, hand-picked series,
// and a generated set of rules checked against python3-dateutil and libical.
//
// Deliberate differences from both references, kept out of the generated
// set: weeks begin on Sunday (the rules carry WKST=SU for the references),
// the first occurrence is the start even when the rule would not select it,
// BYSETPOS counts within a month, BYWEEKNO counts Sunday weeks from a
// partial week 0, a yearly BYWEEKNO without BYDAY selects nothing, a monthly
// BYDAY whose first value names no day of the start's month is refused, and
// Next gives up after its step budget.
#include "foundation/text/binstr.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_time.h"
#include "users/calendar/recurrence.h"
#include "users/calendar/recurrence_iterator.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Formats t through a CStr. A null data pointer turns into an empty string, because building a
// std::string from null is undefined.
std::string RuleTimeText(const CICalTime& t)
{
    CStr out;
    t.Format(out);
    return out.data ? out.data : "";
}

// The result of Parse is not looked at, so a text such as 20101301T090000, with month 13, still
// reaches the iterator as a time. EndsAndRefusals relies on this to see Init refuse it.
CICalTime RuleTime(const char* text)
{
    CICalTime t;
    t.Parse(text);
    return t;
}

// The first occurrences of rule from start, at most limit of them.
std::vector<std::string> Expand(const char* ruleText, const char* startText, int limit, int* initResult = nullptr)
{
    // Rule and iterator are built anew for every call, so no position or count carries over from
    // one expansion to the next.
    CRecurrence rule;
    // The parse result is dropped here; what a caller learns through initResult is Init's verdict
    // on the rule and start together. RuleWritten is the helper that reports how the text itself
    // was read.
    rule.FromString(ruleText);
    CRecurrenceIterator iterator;
    // After a refusal the code still goes on to call Next. The loop then ends on the null time, so
    // a refused rule comes back as an empty list with the reason in initResult.
    const int result = iterator.Init(rule, RuleTime(startText));
    if (initResult)
        *initResult = result;
    std::vector<std::string> out;
    // The limit is what ends an expansion of a rule without COUNT or UNTIL. A null time ends it
    // earlier, when the series is exhausted or the iterator gives up.
    for (int i = 0; i < limit; ++i) {
        const CICalTime t = iterator.Next();
        if (t.IsNull())
            break;
        out.push_back(RuleTimeText(t));
    }
    return out;
}

// Reads a rule and writes it back, so the expected texts show what the reader kept. A rule that
// ToString declines to write gives "(none)", which keeps that case apart from an empty text.
std::string RuleWritten(const char* text, int* result = nullptr)
{
    CRecurrence rule;
    const int r = rule.FromString(text);
    if (result)
        *result = r;
    CStr out;
    const bool written = rule.ToString(out);
    return written ? std::string(out.data ? out.data : "") : std::string("(none)");
}

}  // namespace

// Two views of the same reader: first the text it writes back for each input, then the stored
// lists and their getters, where values sit in encoded form.
TEST(CalendarRecurrenceRule, ReadsAndWritesRuleText)
{
    struct Case {
        const char* text;
        int result;
        const char* written;
    };
    // The rows fix how lenient reading is. An unknown FOO costs the COUNT after it, a second FREQ
    // is ignored while a second BYMONTH replaces the first, and BYHOUR=30 is kept without a range
    // check. INTERVAL=65537 reads back as 1, which is 65537 modulo 65536. Lower-case "freq=daily"
    // is accepted yet leaves nothing to write.
    const Case cases[] = {
        {"FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", kCalendarOk, "FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10"},
        {"FREQ=WEEKLY;COUNT=10;WKST=SU;BYDAY=TU,TH", kCalendarOk, "FREQ=WEEKLY;COUNT=10;INTERVAL=1;BYDAY=TU,TH"},
        {"FREQ=DAILY;FOO=1;COUNT=5", kCalendarOk, "FREQ=DAILY;INTERVAL=1"},
        {"freq=daily", kCalendarOk, "(none)"},
        {"FREQ=MONTHLY;FREQ=DAILY", kCalendarOk, "FREQ=MONTHLY;INTERVAL=1"},
        {"FREQ=MONTHLY;BYDAY=2 TH,+1MO,-2FR", kCalendarOk, "FREQ=MONTHLY;INTERVAL=1;BYDAY=2TH,1MO,-2FR"},
        {"FREQ=DAILY;COUNT", kCalendarOk, "FREQ=DAILY;INTERVAL=1"},
        {"", kCalendarMalformed, "(none)"},
        {"FREQ=DAILY;UNTIL=20100501T090000Z", kCalendarOk, "FREQ=DAILY;UNTIL=20100501T090000Z;INTERVAL=1"},
        {"FREQ=DAILY;UNTIL=20100501", kCalendarOk, "FREQ=DAILY;UNTIL=20100501;INTERVAL=1"},
        {"FREQ=DAILY;BYHOUR=30;BYMONTH=0", kCalendarOk, "FREQ=DAILY;INTERVAL=1;BYHOUR=30;BYMONTH=0"},
        {"FREQ=HOURLY;INTERVAL=65537", kCalendarOk, "FREQ=HOURLY;INTERVAL=1"},
        {"FREQ=DAILY;BYMONTH=1,2;BYMONTH=3", kCalendarOk, "FREQ=DAILY;INTERVAL=1;BYMONTH=3"},
        {"FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12,1,2", kCalendarOk,
         "FREQ=YEARLY;INTERVAL=1;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12"},
    };
    for (const Case& c : cases) {
        int result = 0;
        // This call fills result, so it has to come before the check of result below. A failing
        // row prints its rule text.
        EXPECT_EQ(c.written, RuleWritten(c.text, &result)) << c.text;
        EXPECT_EQ(c.result, result) << c.text;
    }

    CRecurrence rule;
    // Fourteen months are offered to a list that keeps fewer, and "2 TH" has a space between
    // position and day; both must survive reading without disturbing the lists that follow.
    rule.FromString("FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12,1,2;BYDAY=2 TH,-1SU;BYSETPOS=-1");
    EXPECT_EQ(1, rule.byMonth[12]);  // 13 kept, no end marker
    // A BYDAY entry packs position and weekday as position * 8 + weekday, with Sunday as 1: 2TH is
    // 2 * 8 + 5 = 21. A negative position negates the whole sum, so -1SU is -(1 * 8 + 1) = -9.
    EXPECT_EQ(21, rule.byDay[0]);
    EXPECT_EQ(-9, rule.byDay[1]);
    int weekday = 0, position = 0, value = 0;
    // GetByDay undoes the packing: -9 comes apart into weekday 1 and position -1, the sign going
    // to the position alone.
    EXPECT_TRUE(rule.GetByDay(1, weekday, position));
    EXPECT_EQ(1, weekday);
    EXPECT_EQ(-1, position);
    // Only two days were given, so index 2 is past the end and the getter says so by returning
    // false.
    EXPECT_FALSE(rule.GetByDay(2, weekday, position));
    EXPECT_FALSE(rule.GetBySetPos(0, value));  // a stored -1 reads as absent
    // Index 12 is the thirteenth month and can still be read, although the text written for the
    // same list stops after twelve values. Index 13 would be the fourteenth, which was dropped.
    EXPECT_TRUE(rule.GetByMonth(12, value));
    EXPECT_FALSE(rule.GetByMonth(13, value));
    EXPECT_TRUE(rule.HasByRule(kByMonth));
    EXPECT_FALSE(rule.HasByRule(kByHour));
    EXPECT_FALSE(rule.HasByRule(9));
    EXPECT_EQ(rule.byMonthDay, rule.GetByListByName("BYMONTHDAY"));
    EXPECT_EQ(rule.byMonth, rule.GetByListByName("BYMONTH"));
    // An unknown list name gives the BYDAY list, not null, so a caller can't use the returned
    // pointer to tell whether the name was known.
    EXPECT_EQ(rule.byDay, rule.GetByListByName("NOTHING"));
    // Passes only when weekStart is 2, the value it holds here without any WKST in the rule text.
    EXPECT_EQ(0, rule.weekStart == 2 ? 0 : 1);
}

// Each row gives a rule, a start and the exact series. These cover choices about the start and
// about missing dates that can be checked against a calendar by hand.
TEST(CalendarRecurrenceIterator, HandPickedSeries)
{
    struct Case {
        const char* rule;
        const char* start;
        // Rows whose rule has no COUNT or UNTIL are cut by this limit. The rows with 10 must end
        // by themselves, since their series are shorter than that.
        int limit;
        std::vector<std::string> expected;
    };
    // A date that doesn't exist is skipped, not moved: monthly from 31 January goes on to 31
    // March, yearly from 29 February to the next leap year. Daily BYDAY=MO from Tuesday 4 May 2010
    // gives the start first, but weekly BYDAY=FR,MO from Wednesday 5 May begins on Friday.
    // INTERVAL=200 hours is 8 days and 8 hours, so 1 January 00:00 leads to 9 January 08:00.
    const Case cases[] = {
        {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "20100505T090000", 4,
         {"20100505T090000", "20100507T090000", "20100510T090000", "20100512T090000"}},
        {"FREQ=WEEKLY;BYDAY=FR,MO", "20100505T090000", 3, {"20100507T090000", "20100510T090000", "20100514T090000"}},
        {"FREQ=DAILY;COUNT=3", "20100501T090000", 10, {"20100501T090000", "20100502T090000", "20100503T090000"}},
        {"FREQ=DAILY;UNTIL=20100401T000000", "20100501T090000", 10, {}},
        {"FREQ=DAILY;BYDAY=MO", "20100504T090000", 3, {"20100504T090000", "20100510T090000", "20100517T090000"}},
        {"FREQ=MONTHLY;COUNT=3", "20100131T090000", 10, {"20100131T090000", "20100331T090000", "20100531T090000"}},
        {"FREQ=YEARLY;COUNT=3", "20000229T090000", 10, {"20000229T090000", "20040229T090000", "20080229T090000"}},
        {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=3", "20090213T090000", 10,
         {"20090213T090000", "20090313T090000", "20091113T090000"}},
        {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4", "20100430T170000", 10,
         {"20100430T170000", "20100531T170000", "20100630T170000", "20100730T170000"}},
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;COUNT=3", "20070228T000000", 10,
         {"20070228T000000", "20080229T000000", "20090228T000000"}},
        {"FREQ=DAILY;BYMONTHDAY=-1;COUNT=3", "20100131T080000", 10,
         {"20100131T080000", "20100228T080000", "20100331T080000"}},
        {"FREQ=YEARLY;BYYEARDAY=-1;COUNT=2", "20101231T080000", 10, {"20101231T080000", "20111231T080000"}},
        // Days of a year come out in time order, whatever the list order.
        {"FREQ=YEARLY;BYMONTH=11,3;BYDAY=1SU;COUNT=4", "20100101T020000", 10,
         {"20100307T020000", "20101107T020000", "20110306T020000", "20111106T020000"}},
        {"FREQ=HOURLY;INTERVAL=200;COUNT=3", "20100101T000000", 10,
         {"20100101T000000", "20100109T080000", "20100117T160000"}},
        {"FREQ=DAILY;BYHOUR=17,9;COUNT=3", "20100101T100000", 10,
         {"20100101T170000", "20100102T090000", "20100102T170000"}},
        {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=1;COUNT=2", "20100101T100000", 10, {"20100101T100000", "20101001T100000"}},
        {"FREQ=WEEKLY;INTERVAL=2;UNTIL=20100601T000000Z", "20100505T090000Z", 10,
         {"20100505T090000Z", "20100519T090000Z"}},
        // Past 2038.
        {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;COUNT=2", "20390101T010000", 10, {"20390327T010000", "20400325T010000"}},
    };
    for (const Case& c : cases) {
        // Whole lists are compared, so an extra occurrence after the expected end fails just as a
        // missing one does.
        EXPECT_EQ(c.expected, Expand(c.rule, c.start, c.limit)) << c.rule << " from " << c.start;
    }
}

TEST(CalendarRecurrenceIterator, EndsAndRefusals)
{
    // The last Sunday of March every year, on and on well past 2038.
    const std::vector<std::string> march = Expand("FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "20000326T010000", 100);
    // This has to stop the test on failure, because back() on an empty list is undefined. A
    // hundred yearly occurrences from 2000 end in 2099.
    ASSERT_EQ(100u, march.size());
    EXPECT_EQ("20990329T010000", march.back());

    struct Refused {
        const char* rule;
        int result;
    };
    // Some parts are refused for their frequency, such as BYWEEKNO in a monthly rule, and others
    // for their value. An interval of 0 would never move forward. The plain daily rule at the end
    // shows that the start used for all rows is itself acceptable.
    const Refused refusals[] = {
        {"FREQ=YEARLY;BYYEARDAY=1;BYMONTH=1", kCalendarMalformed},
        {"FREQ=MONTHLY;BYWEEKNO=5", kCalendarMalformed},
        {"FREQ=WEEKLY;BYMONTHDAY=5", kCalendarMalformed},
        {"FREQ=DAILY;BYYEARDAY=5", kCalendarMalformed},
        {"FREQ=DAILY;INTERVAL=0", kCalendarMalformed},
        {"FREQ=DAILY;INTERVAL=-3", kCalendarMalformed},
        {"FREQ=MONTHLY;BYDAY=5FR", kCalendarMalformed},  // February 2010 has four Fridays
        {"FREQ=WEEKLY;BYDAY=MO,XX", kCalendarMalformed},
        {"FREQ=DAILY", kCalendarOk},
    };
    for (const Refused& r : refusals) {
        int result = 0;
        // The start must lie in February 2010 for the 5FR row: that month has 28 days and so
        // exactly four of each weekday. A month with five Fridays would not lead to the same
        // refusal.
        const std::vector<std::string> got = Expand(r.rule, "20100201T090000", 3, &result);
        EXPECT_EQ(r.result, result) << r.rule;
        // Only refused rules have to be empty. The accepted daily rule yields its three
        // occurrences.
        if (result != kCalendarOk) {
            EXPECT_TRUE(got.empty()) << r.rule;
        }
    }

    // A rule that selects nothing returns the null time at once (the yearly
    // search) or after the step budget, and stays exhausted.
    EXPECT_TRUE(Expand("FREQ=YEARLY;BYWEEKNO=20", "20100201T090000", 5).empty());
    CRecurrence never;
    // 30 February does not exist, so after the start no second can match, and the step budget is
    // what brings Next back.
    never.FromString("FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30");
    CRecurrenceIterator iterator;
    // The budget is set before Init and still has to hold for the Next calls after it.
    iterator.SetStepBudget(100000);
    ASSERT_EQ(kCalendarOk, iterator.Init(never, RuleTime("20100101T000000")));
    EXPECT_FALSE(iterator.Next().IsNull());  // the start itself
    EXPECT_TRUE(iterator.Next().IsNull());
    EXPECT_TRUE(iterator.Next().IsNull());

    // An iterator that was never initialised behaves like an exhausted one and returns the null
    // time.
    CRecurrenceIterator unset;
    EXPECT_TRUE(unset.Next().IsNull());
    int result = 0;
    EXPECT_TRUE(Expand("FREQ=DAILY", "20101301T090000", 3, &result).empty());  // month 13
    EXPECT_EQ(kCalendarMalformed, result);
}

namespace {

// The start here is only a random time. The test replaces it by the first occurrence dateutil
// finds from it, so it need not be selected by the rule.
struct GeneratedRule {
    std::string rule;
    std::string start;
};

// Draws count values from low to high and joins the distinct ones in the order drawn. Repeats are
// dropped and not drawn again: 5, 5, 9 gives "5,9". With a count of at least 1 the list can't be
// empty, so no clause is left without a value.
std::string PickList(std::mt19937& random, int count, int low, int high)
{
    std::string out;
    std::vector<int> used;
    for (int i = 0; i < count; ++i) {
        // The remainder covers both ends of the range: for 1 to 12 it is 0 to 11, and adding low
        // gives 1 to 12.
        const int v = low + static_cast<int>(random() % (high - low + 1));
        bool seen = false;
        for (int u : used)
            seen = seen || u == v;
        if (seen)
            continue;
        used.push_back(v);
        if (!out.empty())
            out += ',';
        out += std::to_string(v);
    }
    return out;
}

// Draws distinct BYDAY items. A maxPosition of 0 gives plain days such as TU; otherwise each item
// gets a position from 1 to maxPosition or its negative, never 0.
std::string PickDays(std::mt19937& random, int count, int maxPosition)
{
    static const char* const codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    std::string out;
    std::vector<std::string> used;
    for (int i = 0; i < count; ++i) {
        std::string item;
        if (maxPosition > 0) {
            int p = 1 + static_cast<int>(random() % maxPosition);
            if (random() % 2)
                p = -p;
            item = std::to_string(p);
        }
        item += codes[random() % 7];
        // Items are compared with their position included, so 2TU and -2TU may stand together in
        // one list while a second 2TU is dropped.
        if (std::find(used.begin(), used.end(), item) != used.end())
            continue;
        used.push_back(item);
        out += (out.empty() ? "" : ",") + item;
    }
    return out;
}

// Runs dateutil over lines of "start rule" in folder: body, the loop's rest
// after start and rule are read, prints one line per rule.
ToolResult RunDateutil(const TempFolder& folder, const std::string& rules, const char* body)
{
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before python3 opens it. The same holds for the script below.
    std::ofstream(folder.Path() + "rules.txt") << rules;
    // The body is pasted inside the for loop and must be indented by four spaces. line.split() has
    // to give exactly two words, so neither start nor rule may contain a space. Callers pair
    // output with rules by position, which is why the body must print a line even for a rule
    // without occurrences.
    std::ofstream(folder.Path() + "expand.py") << "import sys, itertools, datetime\n"
                                                  "from dateutil.rrule import rrulestr\n"
                                                  "fmt = '%Y%m%dT%H%M%S'\n"
                                                  "for line in open(sys.argv[1]):\n"
                                                  "    start, rule = line.split()\n"
                                               << body;
    return RunTool({"/usr/bin/python3", folder.Path() + "expand.py", folder.Path() + "rules.txt"}, 120000);
}

// Builds one rule of a random frequency, then a start and perhaps an end. The value ranges keep to
// what our iterator and the references treat alike. Each draw moves the shared generator on, so
// adding, removing or reordering one changes the rules after it for the same seed.
GeneratedRule GenerateRule(std::mt19937& random)
{
    // True about once in n calls. Each call uses up one draw, whatever the outcome.
    auto chance = [&](int n) { return random() % n == 0; };
    std::string rule;
    const int family = static_cast<int>(random() % 5);
    // Puts a semicolon before the clause, so each case must assign the FREQ part to rule before it
    // adds anything.
    auto add = [&](const std::string& clause) { rule += ";" + clause; };
    switch (family) {
    case 0:
        rule = "FREQ=DAILY;INTERVAL=" + std::to_string(1 + random() % 3);
        if (chance(2))
            add("BYMONTH=" + PickList(random, 1 + random() % 3, 1, 12));
        if (chance(2))
            add("BYDAY=" + PickDays(random, 1 + random() % 3, 0));
        // Days stop at 28, which every month has, so combined with a BYMONTH list this clause can
        // still be met.
        if (chance(3))
            add("BYMONTHDAY=" + PickList(random, 1 + random() % 4, 1, 28));
        if (chance(3))
            add("BYHOUR=" + PickList(random, 1 + random() % 3, 0, 23));
        break;
    case 1:
        rule = "FREQ=WEEKLY;INTERVAL=" + std::to_string(1 + random() % 3);
        // Three weekly rules in four get a BYDAY list; the others repeat on the weekday of their
        // start.
        if (chance(4) == false)
            add("BYDAY=" + PickDays(random, 1 + random() % 3, 0));
        if (chance(3))
            add("BYHOUR=" + PickList(random, 1 + random() % 3, 0, 23));
        if (chance(4))
            add("BYMONTH=" + PickList(random, 1 + random() % 4, 1, 12));
        break;
    case 2: {
        rule = "FREQ=MONTHLY;INTERVAL=" + std::to_string(1 + random() % 3);
        bool setPosition = false;
        switch (random() % 5) {
        case 0:
            add("BYMONTHDAY=" + PickList(random, 1 + random() % 3, 1, 31));
            break;
        case 1:
            // Positions stop at 4 because every month has at least four of each weekday. A fifth
            // could be missing from the start's month, and such a rule is refused by Init.
            add("BYDAY=" + PickDays(random, 1 + random() % 2, 4));
            break;
        case 2:
            // The days carry no position here, since BYSETPOS does the choosing. Even if all draws
            // fall on one weekday a month holds four of it, so positions 1, 2, -1 and -2 can be
            // filled.
            add("BYDAY=" + PickDays(random, 2 + random() % 3, 0));
            add("BYSETPOS=" + std::string(random() % 2 ? "-" : "") + std::to_string(1 + random() % 2));
            setPosition = true;
            break;
        case 3:
            // A day must satisfy both lists, as in Friday the 13th. Many months may have no match,
            // so up to eight month days are drawn.
            add("BYDAY=" + PickDays(random, 1 + random() % 2, 0));
            add("BYMONTHDAY=" + PickList(random, 1 + random() % 8, 1, 31));
            break;
        default:
            break;
        }
        if (chance(4))
            add("BYMONTH=" + PickList(random, 2 + random() % 4, 1, 12));
        // BYSETPOS picks days of the month, each of which keeps all its
        // hours, where the references pick among the days' hours: one hour.
        if (chance(4))
            add("BYHOUR=" + PickList(random, setPosition ? 1 : 1 + static_cast<int>(random() % 2), 0, 23));
        break;
    }
    case 3:
        rule = "FREQ=YEARLY;INTERVAL=" + std::to_string(1 + random() % 2);
        switch (random() % 6) {
        case 0:
            add("BYMONTH=" + PickList(random, 1 + random() % 3, 1, 12));
            break;
        case 1:
            add("BYMONTH=" + PickList(random, 1 + random() % 3, 1, 12));
            add("BYMONTHDAY=" + PickList(random, 1 + random() % 3, 1, 31));
            break;
        case 2:
            add("BYMONTH=" + PickList(random, 1 + random() % 3, 1, 12));
            // Half of these rules use positions, counted within each listed month and so limited
            // to 4; the other half take every such weekday of those months.
            add("BYDAY=" + PickDays(random, 1 + random() % 2, random() % 2 ? 4 : 0));
            break;
        case 3:
            // Day 366 is left out, so each listed day exists in every year.
            add("BYYEARDAY=" + PickList(random, 1 + random() % 3, 1, 365));
            break;
        case 4:
            // Without BYMONTH the position counts through the year. 52 weeks are 364 days, so each
            // weekday comes at least 52 times in any year, counted from either end.
            add("BYDAY=" + PickDays(random, 1 + random() % 2, 52));
            break;
        default:
            break;
        }
        break;
    default:
        rule = "FREQ=HOURLY;INTERVAL=" + std::to_string(1 + random() % 5);
        if (chance(2))
            add("BYMINUTE=" + PickList(random, 1 + random() % 3, 0, 59));
        if (chance(3))
            add("BYDAY=" + PickDays(random, 1 + random() % 3, 0));
        break;
    }
    char start[32];
    // Years run from 1990 to 2029, and days stop at 28 so that the date is valid in every month.
    // Minutes fall on quarter hours.
    std::snprintf(start, sizeof start, "%04d%02d%02dT%02d%02d00", 1990 + static_cast<int>(random() % 40),
                  1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28),
                  static_cast<int>(random() % 24), static_cast<int>(random() % 4) * 15);
    // A third of the rules end by count, a third by date and a third not at all. An UNTIL may lie
    // before the start; such a rule has no occurrence and the test skips it.
    switch (random() % 3) {
    case 0:
        add("COUNT=" + std::to_string(1 + random() % 500));
        break;
    case 1: {
        char until[32];
        std::snprintf(until, sizeof until, "%04d%02d%02dT120000", 1995 + static_cast<int>(random() % 40),
                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
        add(std::string("UNTIL=") + until);
        break;
    }
    default:
        break;
    }
    add("WKST=SU");
    return {rule, start};
}

// The rule with its number lists, and a weekly rule's BYDAY, in ascending
// order: libical walks lists in the order written.
std::string SortedListsForLibical(const std::string& rule)
{
    static const char* const codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    // Decides whether BYDAY is sorted. In monthly and yearly rules its items may have positions
    // and stay in the order written.
    const bool weekly = rule.find("FREQ=WEEKLY") != std::string::npos;
    std::string out;
    std::istringstream clauses(rule);
    for (std::string clause; std::getline(clauses, clause, ';');) {
        const size_t equals = clause.find('=');
        const std::string name = clause.substr(0, equals);
        std::vector<std::string> items;
        std::istringstream values(clause.substr(equals + 1));
        for (std::string item; std::getline(values, item, ',');)
            items.push_back(item);
        // Days sort by their place in the week, SU as 0 and SA as 6, so FR,SU becomes SU,FR. A day
        // with a position would not be found in codes, but weekly rules are generated without
        // positions. Numbers are compared as numbers, because as text 10 would come before 9.
        auto key = [&](const std::string& item) {
            if (name == "BYDAY")
                return static_cast<int>(std::find(codes, codes + 7, item) - codes);
            return std::atoi(item.c_str());
        };
        if (name == "BYHOUR" || name == "BYMINUTE" || name == "BYMONTH" || name == "BYMONTHDAY" ||
            (name == "BYDAY" && weekly))
            std::sort(items.begin(), items.end(),
                      [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
        std::string joined;
        for (const std::string& item : items)
            joined += (joined.empty() ? "" : ",") + item;
        // Clauses keep their order and names; only the items within a list move, so the rule means
        // the same.
        out += (out.empty() ? "" : ";") + name + "=" + joined;
    }
    return out;
}

std::vector<std::string> ExpandWithLibical(const std::string& rule, const std::string& start, size_t limit)
{
    std::vector<std::string> out;
    struct icalrecurrencetype recurrence = icalrecurrencetype_from_string(rule.c_str());
    struct icaltimetype dtstart = icaltime_from_string(start.c_str());
    icalrecur_iterator* iterator = icalrecur_iterator_new(recurrence, dtstart);
    // If libical refuses the rule the list stays empty. The caller then compares it with a series
    // that has at least one entry, so the refusal shows up as a failure.
    if (!iterator)
        return out;
    while (out.size() < limit) {
        const struct icaltimetype t = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(t))
            break;
        char text[32];
        // The same layout as the fmt string of the dateutil script, so the two lists can be
        // compared as text.
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        out.push_back(text);
    }
    icalrecur_iterator_free(iterator);
    return out;
}

}  // namespace

// The first 500 occurrences of generated rules agree with dateutil's rrule
// and with libical's iterator. Each rule starts on its own first occurrence,
// as dateutil finds it from a random time.
TEST(CalendarRecurrenceIterator, GeneratedRulesAgreeWithDateutilAndLibical)
{
    TempFolder folder;
    // A fixed seed makes a failing rule come up again on the next run.
    std::mt19937 random(20101);
    std::vector<GeneratedRule> rules;
    std::ostringstream input;
    for (int i = 0; i < 300; ++i) {
        rules.push_back(GenerateRule(random));
        input << rules.back().start << ' ' << rules.back().rule << '\n';
    }
    // The rule is expanded twice. The first pass only finds the first occurrence after the random
    // time; the second starts there, so COUNT is counted from a start the rule selects. That
    // removes the one difference over the start, which our iterator returns even when it isn't
    // selected. A rule without occurrences prints '-' to keep the lines in step.
    const ToolResult result =
        RunDateutil(folder, input.str(),
                    "    first = next(iter(rrulestr(rule, dtstart=datetime.datetime.strptime(start, fmt))), None)\n"
                    "    if first is None:\n"
                    "        print('-')\n"
                    "        continue\n"
                    "    occurrences = itertools.islice(rrulestr(rule, dtstart=first), 500)\n"
                    "    print(' '.join(o.strftime(fmt) for o in occurrences))\n");
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::istringstream lines(result.output);
    int compared = 0;
    for (const GeneratedRule& generated : rules) {
        std::string line;
        // A line is read for every rule before any is skipped; otherwise a '-' would shift all
        // later comparisons by one.
        ASSERT_TRUE(std::getline(lines, line));
        if (line == "-")
            continue;
        std::vector<std::string> expected;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            expected.push_back(word);
        // The list has at least one entry here, because dateutil found a first occurrence. It is
        // not changed afterwards, so the reference stays valid for the rest of the loop body.
        const std::string& start = expected.front();
        const std::vector<std::string> ours = Expand(generated.rule.c_str(), start.c_str(), 500);
        EXPECT_EQ(expected, ours) << generated.rule << " from " << start;
        // libical stops in 2582; its occurrences are compared up to there.
        const std::vector<std::string> theirs = ExpandWithLibical(SortedListsForLibical(generated.rule), start, 500);
        std::vector<std::string> reference = expected;
        // The texts begin with a four-digit year, so comparing them as strings compares the years.
        // The reference is shortened only if libical got as far as 2500; an earlier stop, or no
        // result at all, still counts as a difference.
        if (theirs.size() < reference.size() && !theirs.empty() && theirs.back() >= "2500")
            reference.resize(theirs.size());
        EXPECT_EQ(reference, theirs) << "libical: " << generated.rule << " from " << start;
        ++compared;
    }
    // Rules skipped for having no occurrence must not hollow out the test: more than 250 of the
    // 300 have to be compared.
    EXPECT_GT(compared, 250);
}

// BYSETPOS in rules of a day, an hour, a minute or a week picks positions in
// each period's set of instances, as dateutil's rrule does: a set of one
// instance a day has no position 366, so such a rule has no occurrence.
TEST(CalendarRecurrenceIterator, SetPositionsInShortPeriodsAgreeWithDateutil)
{
    // Each pair is a start and a rule. The hours 8, 12 and 18 with BYSETPOS=2,-1 leave 12:00 and
    // 18:00 of each day. Hours 6 to 9 with minutes 0 and 30 make eight instances, and -2 takes the
    // seventh, 9:00. In the hourly rule position 3 is minute 30.
    const std::vector<std::pair<std::string, std::string>> rules = {
        // The oracle's copy ends in 2030, ours below runs unbounded.
        {"20240101T090000", "FREQ=DAILY;BYSETPOS=-366,366;BYDAY=MO;UNTIL=20300101T000000"},
        {"20240101T090000", "FREQ=DAILY;BYSETPOS=1;BYDAY=MO,TU;COUNT=20"},
        {"20240101T000000", "FREQ=DAILY;BYHOUR=8,12,18;BYSETPOS=2,-1;COUNT=40"},
        {"20240101T000000", "FREQ=DAILY;INTERVAL=3;BYHOUR=6,7,8,9;BYMINUTE=0,30;BYSETPOS=-2;COUNT=30"},
        {"20240101T000000", "FREQ=HOURLY;BYMINUTE=0,15,30,45;BYSETPOS=3;COUNT=30"},
        {"20240101T000000", "FREQ=MINUTELY;INTERVAL=7;BYSECOND=0,20,40;BYSETPOS=-1;COUNT=30"},
        {"20240103T100000", "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1;COUNT=25"},
        {"20240103T100000", "FREQ=WEEKLY;WKST=SU;BYDAY=SU,WE,SA;BYHOUR=10,14;BYSETPOS=1,-2;COUNT=25"},
    };
    TempFolder folder;
    std::ostringstream input;
    for (const auto& [start, rule] : rules)
        input << start << ' ' << rule << '\n';
    // The start is used as given here, not moved to the first occurrence, so a start outside the
    // selected set is compared as well.
    const ToolResult result =
        RunDateutil(folder, input.str(),
                    // dateutil holds UNTIL against occurrences only: without
                    // any it walks on to its last year. Past UNTIL's year
                    // nothing can come, so its walk ends there.
                    "    import re\n"
                    "    until = re.search(r'UNTIL=(\\d{4})', rule)\n"
                    "    datetime.MAXYEAR = int(until.group(1)) if until else 9999\n"
                    "    occurrences = rrulestr(rule, dtstart=datetime.datetime.strptime(start, fmt))\n"
                    "    print(' '.join(o.strftime(fmt) for o in itertools.islice(occurrences, 200)) or '-')\n");
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::istringstream lines(result.output);
    for (const auto& [start, rule] : rules) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::string> expected;
        // A '-' stands for no occurrence and must become an empty list, not a list with one odd
        // entry.
        std::istringstream words(line == "-" ? "" : line);
        for (std::string word; words >> word;)
            expected.push_back(word);
        // The largest COUNT is 40, so with a limit of 200 every counted series has to end by
        // itself.
        EXPECT_EQ(expected, Expand(rule.c_str(), start.c_str(), 200)) << rule << " from " << start;
    }
    // Positions no set of the period can hold pick nothing, at once.
    for (const char* rule : {"FREQ=DAILY;BYSETPOS=-366,366;BYDAY=MO", "FREQ=DAILY;BYSETPOS=2",
                             "FREQ=WEEKLY;BYDAY=MO;BYSETPOS=8", "FREQ=HOURLY;BYMINUTE=0,30;BYSETPOS=-3"})
        EXPECT_TRUE(Expand(rule, "20240101T090000", 500000).empty()) << rule;
}
