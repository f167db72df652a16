// Calendar text cut into components, property lookup, TEXT codecs, and
// time zones: offsets from VTIMEZONE rules, the built-in zones, and the
// zones of data/timezones.ics checked against python3's zoneinfo.
#include "foundation/text/binstr.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/users/calendar_times.h"
#include "users/calendar/calendar_item.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/ical_calendar.h"
#include "users/calendar/ical_component.h"
#include "users/calendar/ical_text.h"
#include "users/calendar/ical_time_zone.h"
#include "users/calendar/ical_time_zone_table.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Shared by several tests. The zone is one hour ahead from the last Sunday in March at 01:00 to
// the last Sunday in October at 02:00. The first event has a quoted TZID followed by another
// parameter, a DTEND in a zone the text does not define, a description folded with both space and
// tab, and an alarm. The second has a quoted-printable summary with soft line breaks.
const char kTwoEvents[] =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//test//EN\r\n"
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Test/Zone\r\n"
    "BEGIN:DAYLIGHT\r\n"
    "TZOFFSETFROM:+0000\r\n"
    "TZOFFSETTO:+0100\r\n"
    "DTSTART:19700329T010000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "END:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\n"
    "TZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0000\r\n"
    "DTSTART:19701025T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "END:STANDARD\r\n"
    "END:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:one\r\n"
    "DTSTART;TZID=\"Test/Zone\";VALUE=DATE-TIME:20100701T120000\r\n"
    "DTEND;TZID=EST:20100701T130000\r\n"
    "DESCRIPTION:first line\r\n"
    " second\\, part\r\n"
    "\tthird\r\n"
    "BEGIN:VALARM\r\n"
    "ACTION:DISPLAY\r\n"
    "TRIGGER:-PT15M\r\n"
    "END:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:two\r\n"
    "SUMMARY;ENCODING=QUOTED-PRINTABLE:abc=\r\n"
    "def=\r\n"
    "ghi\r\n"
    "CLASS:CONFIDENTIAL\r\n"
    "TRANSP:OPAQUE\r\n"
    "RRULE:FREQ=DAILY\r\n"
    "DURATION:PT1H\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// Copies by the stored length and not up to a terminator; null data gives an empty string.
std::string Text(const CBinStr& s)
{
    return s.data ? std::string(s.data, s.length) : std::string();
}

}  // namespace

// Follows one text from parsing to lookup: the zone and header lines split off, properties found
// with and without the alarm, and components that can leave their calendar.
TEST(CalendarText, CutsComponentsAndZones)
{
    CICalendar calendar;
    CStr text(kTwoEvents);
    ASSERT_EQ(kCalendarOk, calendar.Parse(text));
    // Parse leaves the CStr it was given empty, so a caller who needs the text afterwards must
    // keep a copy.
    EXPECT_EQ(0, text.length);
    ASSERT_EQ(2, calendar.ComponentCount());
    ASSERT_NE(nullptr, calendar.ZoneTable());
    EXPECT_EQ(1, calendar.ZoneTable()->Count());
    ASSERT_NE(nullptr, calendar.HeaderLines());
    // VERSION and PRODID are the two lines that belong to the calendar itself and to no component.
    EXPECT_EQ(2, calendar.HeaderLines()->count);

    CICalComponent* first = calendar.GetComponent(0);
    EXPECT_STREQ("one", first->GetUID());
    // The first argument is the length of the name with its colon, 7 for ACTION:. By default the
    // alarm's lines are left out, so this finds nothing; the last argument of the next call asks
    // for them.
    EXPECT_EQ(nullptr, first->GetProperty(7, "ACTION:"));
    EXPECT_STREQ("DISPLAY", first->GetProperty(7, "ACTION:", true));
    EXPECT_EQ(2, first->GetAlarmAction());
    std::string params, value;
    ASSERT_TRUE(first->GetPropertyWithParams(12, "DESCRIPTION:", params, value, false, true));
    // Unfolding removes the line break together with the one space or tab after it. No blank is
    // put in its place, so "first line" and "second" run together. The escaped comma comes out as
    // a plain one.
    EXPECT_EQ("first linesecond, partthird", value);
    // The quoted zone name resolves without its quotes and the parameter after it.
    ASSERT_NE(nullptr, first->start.zone);
    // Zone names are kept in lower case, whatever the text used.
    EXPECT_STREQ("test/zone", first->start.zone->Tzid());
    // A calendar with zones of its own resolves nothing else.
    EXPECT_EQ(nullptr, first->end.zone);

    CICalComponent* second = calendar.GetComponent(1);
    ASSERT_TRUE(second->GetPropertyWithParams(8, "SUMMARY:", params, value));
    EXPECT_EQ("ENCODING=QUOTED-PRINTABLE", params);
    // An equals sign at the end of a quoted-printable line only continues the value, so the three
    // lines join without a break. These continuation lines start with no blank, so unfolding alone
    // would not have found them.
    EXPECT_EQ("abcdefghi", value);
    EXPECT_EQ(3, second->GetClass());
    EXPECT_EQ(1, second->GetTransparency());
    EXPECT_TRUE(second->HasRecurrence());
    // PT1H is one hour, 3600 seconds. The event states this length itself and has no DTEND.
    EXPECT_EQ(3600, second->GetDuration().ToSeconds());
    EXPECT_FALSE(first->HasRecurrence());

    // Taking a component hands its ownership to the caller and removes it from the calendar, so
    // the count drops to 1. An index past the end gives null and changes nothing.
    std::unique_ptr<CICalComponent> taken = calendar.TakeComponent(1);
    ASSERT_TRUE(taken);
    EXPECT_EQ(1, calendar.ComponentCount());
    EXPECT_EQ(nullptr, calendar.TakeComponent(5));
    {
        // The calendar is destroyed at the end of this block while one of its components lives on.
        // The UID read afterwards must therefore not depend on text that went away with the
        // calendar.
        CICalendar gone;
        CStr other(kTwoEvents);
        gone.Parse(other);
        taken = gone.TakeComponent(0);
    }
    EXPECT_STREQ("one", taken->GetUID());
}

TEST(CalendarText, TextsWithoutCalendarFrame)
{
    struct Case {
        const char* text;
        int result;
        int count;
        const char* uid;
    };
    // A component may stand without a VCALENDAR around it, and even its own BEGIN may be missing,
    // as with uid b, where text after the END is passed over. An event that is never closed
    // doesn't count as a component and makes the result malformed.
    const Case cases[] = {
        {"BEGIN:VTODO\r\nUID:a\r\nEND:VTODO\r\n", kCalendarOk, 1, "a"},
        {"UID:b\nSUMMARY:x\nEND:VEVENT\nmore", kCalendarOk, 1, "b"},
        {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:c\r\n", kCalendarMalformed, 0, nullptr},
        {"", kCalendarMalformed, 0, nullptr},
    };
    for (const Case& c : cases) {
        CICalendar calendar;
        CStr text(c.text);
        EXPECT_EQ(c.result, calendar.Parse(text)) << c.text;
        // Must stop the test on failure, because component 0 is read next.
        ASSERT_EQ(c.count, calendar.ComponentCount()) << c.text;
        if (c.uid) {
            EXPECT_STREQ(c.uid, calendar.GetComponent(0)->GetUID());
        }
    }
    // Without zones of its own a calendar resolves through the registry.
    CICalendar calendar;
    CStr text("BEGIN:VEVENT\r\nDTSTART;TZID=nt:20100101T120000\r\nEND:VEVENT\r\n");
    ASSERT_EQ(kCalendarOk, calendar.Parse(text));
    CICalComponent* event = calendar.GetComponent(0);
    event->Prepare();
    ASSERT_NE(nullptr, event->start.zone);
    // The zone was asked for as "nt", in lower case. Three and a half hours behind UTC is -(3 *
    // 3600 + 1800) = -12600 seconds.
    EXPECT_EQ(-12600, event->start.zone->FixedOffset());
}

// Components are matched with a stack: an END closes the innermost open
// component of its name, alarms inside alarms stay alarm lines, and a
// component that never ends is passed over while what it holds is read.
TEST(CalendarText, NestingAndUnendedComponents)
{
    struct Case {
        std::string text;
        std::vector<std::string> uids;
    } cases[] = {
        {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:open\nBEGIN:VTODO\nUID:inner\nEND:VTODO\nEND:VCALENDAR\n", {"inner"}},
        {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nEND:VEVENT\nBEGIN:VTODO\nUID:open\nBEGIN:VEVENT\nUID:b\n"
         "END:VEVENT\nEND:VCALENDAR\n",
         {"a", "b"}},
        // The outer event ends at the second END: it holds the inner one.
        {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:outer\nBEGIN:VEVENT\nUID:x\nEND:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n",
         {"outer"}},
        // A BEGIN: inside a value is no component.
        {"BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:v\nDESCRIPTION:BEGIN:VTODO\nEND:VEVENT\nEND:VCALENDAR\n", {"v"}},
    };
    for (const Case& c : cases) {
        CICalendar calendar;
        CStr text(c.text.c_str());
        // The result isn't checked here; the rows are about which components are found, and in
        // what order.
        calendar.Parse(text);
        std::vector<std::string> uids;
        // A component without a UID is listed as an empty string, since a std::string can't be
        // built from null.
        for (int32_t i = 0; i < calendar.ComponentCount(); ++i)
            uids.push_back(calendar.GetComponent(i)->GetUID() ? calendar.GetComponent(i)->GetUID() : "");
        EXPECT_EQ(uids, c.uids) << c.text;
    }

    CICalendar nested;
    // The first END:VALARM closes the inner alarm, so DESCRIPTION still belongs to the outer one.
    // The second closes that, and SUMMARY is the event's own line again.
    CStr text("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:n\r\nBEGIN:VALARM\r\nACTION:AUDIO\r\nBEGIN:VALARM\r\n"
              "TRIGGER:-PT5M\r\nEND:VALARM\r\nDESCRIPTION:still the alarm's\r\nEND:VALARM\r\nSUMMARY:own\r\n"
              "END:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_EQ(kCalendarOk, nested.Parse(text));
    ASSERT_EQ(1, nested.ComponentCount());
    CICalComponent* event = nested.GetComponent(0);
    EXPECT_STREQ("own", event->GetProperty(8, "SUMMARY:"));
    EXPECT_EQ(nullptr, event->GetProperty(12, "DESCRIPTION:"));
    EXPECT_STREQ("still the alarm's", event->GetProperty(12, "DESCRIPTION:", true));
    EXPECT_STREQ("-PT5M", event->GetProperty(8, "TRIGGER:", true));
    EXPECT_EQ(4, event->LineCount());  // BEGIN, UID, SUMMARY, END
}

// A hundred thousand BEGIN: lines that never end, and as many alarms in one
// event: every line is read once (bench/calendar_text.cpp measures it
// beside libical), and the components that do end are found.
TEST(CalendarText, HundredThousandUnendedBeginLines)
{
    std::string text = "BEGIN:VCALENDAR\r\n";
    // The kinds alternate, and the last index, 99999, is odd, so the innermost open component is a
    // VEVENT. The END:VEVENT added below closes exactly that one, which makes "last" the first
    // component found.
    for (int i = 0; i < 100000; ++i)
        text += i % 2 ? "BEGIN:VEVENT\r\n" : "BEGIN:VTODO\r\n";
    text += "UID:last\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:alarms\r\n";
    for (int i = 0; i < 100000; ++i)
        text += "BEGIN:VALARM\r\n";
    text += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    CICalendar calendar;
    // A separate copy goes to Parse, which empties what it is given; text is needed again for the
    // calendar item below.
    CStr owned(text.c_str());
    ASSERT_EQ(kCalendarOk, calendar.Parse(owned));
    ASSERT_EQ(2, calendar.ComponentCount());
    EXPECT_STREQ("last", calendar.GetComponent(0)->GetUID());
    CICalComponent* alarms = calendar.GetComponent(1);
    EXPECT_STREQ("alarms", alarms->GetUID());
    EXPECT_EQ(2, alarms->LineCount());  // BEGIN and UID: the unended alarms hold the rest
    EXPECT_EQ(1, alarms->LineCount(true));
    CCalendarItem item;
    // The item takes the same text as a plain string and has to find the same two components.
    ASSERT_EQ(kCalendarOk, item.Parse(text.c_str()));
    EXPECT_EQ(2, item.ComponentCount());
}

// Encoding and decoding are checked separately where they aren't exact inverses, followed by the
// helpers that cut parameters, zone names and component kinds.
TEST(CalendarText, EncodesAndDecodesText)
{
    const std::string plain(200, 'x');
    CStr encoded;
    EncodeText(plain.c_str(), encoded);
    size_t folds = 0;
    // Counts the places where a long line was broken and continued with a tab. Two folds mean that
    // the 200 characters went out as three lines.
    for (size_t at = Text(encoded).find("\r\n\t"); at != std::string::npos; at = Text(encoded).find("\r\n\t", at + 1))
        ++folds;
    EXPECT_EQ(2u, folds);
    CStr decoded;
    DecodeText(encoded.data, decoded);
    // Decoding takes the folds out again, so the text comes back unchanged.
    EXPECT_EQ(plain, Text(decoded));

    CStr escaped;
    // A comma gains a backslash and a line break becomes \n. A comma that is already escaped is
    // not escaped twice, and a semicolon is left as it is.
    EncodeText("a,b\r\nc\\,d;e", escaped);
    EXPECT_EQ("a\\,b\\nc\\,d;e", Text(escaped));
    CStr back;
    // The decoder matches that choice: \, and \n are turned back, with \n giving a full CR LF, but
    // \; keeps its backslash.
    DecodeText("a\\,b\\nc\\;d", back);
    EXPECT_EQ("a,b\r\nc\\;d", Text(back));

    std::vector<std::string> pieces;
    // Semicolons and colons inside quotes do not separate. The three pieces are the quoted TZID,
    // VALUE=DATE and the value after the colon.
    EXPECT_EQ(3, SplitParams("TZID=\"a;b:c\";VALUE=DATE:20100101", pieces));
    EXPECT_EQ("TZID=\"a;b:c\"", pieces[0]);
    EXPECT_STREQ("20100101", ValueAfterParams("TZID=\"x:y\":20100101"));
    // The string is cut in place: both the quotes and the parameter after the name go.
    std::string zone = "\"Europe/Berlin\";VALUE=DATE";
    CutZoneName(zone);
    EXPECT_EQ("Europe/Berlin", zone);
    // The calendar frame and the zone are passed over, so the kind is that of the first real
    // component, the VTODO.
    EXPECT_EQ(kICalKindTodo, KindOfText("BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nBEGIN:VTODO\n"));
    EXPECT_EQ(kICalKindUnknown, KindOfText(nullptr));
    EXPECT_STREQ("VJOURNAL", KindName(6));
    // A kind with no name of its own is written as VEVENT, so KindName(99) still gives a usable
    // text.
    EXPECT_STREQ("VEVENT", KindName(99));
}

TEST(CalendarZone, OffsetsFromRules)
{
    CICalendar calendar;
    CStr text(kTwoEvents);
    ASSERT_EQ(kCalendarOk, calendar.Parse(text));
    // The text defines Test/Zone; lookup ignores case.
    CICalTimeZone* zone = calendar.ZoneTable()->Find("TEST/ZONE");
    ASSERT_NE(nullptr, zone);
    int daylight = 0;
    // The time is read as a wall clock in the zone, and the second result says whether daylight
    // time applies.
    EXPECT_EQ(3600, zone->GetUtcOffset(CalendarTime(2010, 7, 1, 12), &daylight));
    EXPECT_EQ(1, daylight);
    EXPECT_EQ(0, zone->GetUtcOffset(CalendarTime(2010, 1, 1, 12), &daylight));
    // The spring gap (01:00-02:00 on 28 March 2010) already has the new offset.
    EXPECT_EQ(3600, zone->GetUtcOffset(CalendarTime(2010, 3, 28, 1, 30), &daylight));
    // One minute before the clock jumps from 01:00 to 02:00 the old offset still holds, which
    // fixes the change to the right side of 01:00.
    EXPECT_EQ(0, zone->GetUtcOffset(CalendarTime(2010, 3, 28, 0, 59), &daylight));
    // The repeated hour (01:00-02:00 on 31 October 2010): standard unless
    // the time says daylight.
    EXPECT_EQ(0, zone->GetUtcOffset(CalendarTime(2010, 10, 31, 1, 30), &daylight));
    // The clock shows 01:30 twice that night. The daylight flag on the time picks the first pass,
    // with the offset of 3600.
    EXPECT_EQ(3600, zone->GetUtcOffset(CalendarTime(2010, 10, 31, 1, 30, 0, kICalDaylight), &daylight));
    // Far beyond 2038.
    EXPECT_EQ(3600, zone->GetUtcOffset(CalendarTime(2090, 7, 1, 12), &daylight));
    // Before the first change, on 29 March 1970, the offset is the one that change starts from,
    // +0000.
    EXPECT_EQ(0, zone->GetUtcOffset(CalendarTime(1969, 7, 1, 12), &daylight));

    CStr written;
    zone->WriteVTimeZone(written);
    // The rule goes out as it stood in the source text, without the INTERVAL=1 that a recurrence
    // adds when it is written.
    EXPECT_NE(std::string::npos, Text(written).find("RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"));
}

TEST(CalendarZone, OffsetTextsAndBuiltinZones)
{
    // The digits are hours, minutes and optional seconds: -0500 is -(5 * 3600) = -18000, and
    // +005328 is 53 * 60 + 28 = 3208.
    EXPECT_EQ(-18000, ParseUtcOffset("-0500"));
    EXPECT_EQ(19800, ParseUtcOffset("+053000"));
    EXPECT_EQ(0, ParseUtcOffset("+0000"));
    EXPECT_EQ(3208, ParseUtcOffset("+005328"));
    struct Case {
        int32_t seconds;
        const char* text;
    };
    // Seconds are written only when there are some, so 3600 gives four digits and 3208 gives six.
    for (const Case& c : {Case{0, "+0000"}, Case{-19800, "-0530"}, Case{3600, "+0100"}, Case{3208, "+005328"}}) {
        CStr out;
        FormatUtcOffset(c.seconds, out);
        EXPECT_EQ(c.text, Text(out));
    }
    CICalendar calendar;
    calendar.AddBuiltinZones();
    for (const char* name : {"NT", "nt", "Nt"}) {
        CICalTimeZone* zone = calendar.FindZone(name);
        ASSERT_NE(nullptr, zone);
        EXPECT_STREQ("Newfoundland Time", zone->Location());
        EXPECT_EQ(-12600, zone->FixedOffset());
    }
    // CST stands for more than one zone in common use; here it names China Standard Time, eight
    // hours ahead, or 28800 seconds.
    for (const char* name : {"CST", "cst"}) {
        CICalTimeZone* zone = calendar.FindZone(name);
        ASSERT_NE(nullptr, zone);
        EXPECT_STREQ("China Standard Time", zone->Location());
        EXPECT_EQ(28800, zone->FixedOffset());
    }
    // A fixed zone applies to every time, with no month outside 1-12 read.
    CICalTimeZone* west = calendar.FindZone("US/PACIFIC");
    ASSERT_NE(nullptr, west);
    int daylight = 0;
    EXPECT_EQ(-25200, west->GetUtcOffset(CalendarTime(1, 1, 1, 0), &daylight));
    // 03:00 UTC less seven hours is 20:00 on the day before, so the conversion has to step back
    // over midnight, the month and the year. It changes the time in place.
    CICalTime utc = CalendarTime(2010, 1, 1, 3, 0, 0, kICalUtc);
    utc.ConvertToZone(west);
    EXPECT_EQ(31, utc.day);
    EXPECT_EQ(20, utc.hour);
}

TEST(CalendarZone, RegistryHoldsFileAndBuiltinZones)
{
    // A registry holds the zones of a file and the built-in ones together, and FindZone searches
    // both.
    CICalendar registry;
    registry.LoadAsRegistry(SourcePath("/data/timezones.ics").c_str());
    CICalTimeZone* berlin = registry.FindZone("europe/BERLIN");
    ASSERT_NE(nullptr, berlin);
    EXPECT_STREQ("europe/berlin", berlin->Tzid());
    int daylight = 0;
    EXPECT_EQ(7200, berlin->GetUtcOffset(CalendarTime(2050, 7, 1, 12), &daylight));
    EXPECT_EQ(1, daylight);
    ASSERT_NE(nullptr, registry.FindZone("CST"));
    // The built-in meaning of CST holds with the file loaded too.
    EXPECT_STREQ("China Standard Time", registry.FindZone("CST")->Location());
    EXPECT_EQ(nullptr, registry.FindZone("Nowhere/Else"));

    // A file that can't be read takes away only its own zones. The built-in ones are still there,
    // so a lookup of "nt" works.
    CICalendar missing;
    missing.LoadAsRegistry("/nonexistent/timezones.ics");
    EXPECT_EQ(nullptr, missing.FindZone("Europe/Berlin"));
    ASSERT_NE(nullptr, missing.FindZone("nt"));
    EXPECT_STREQ("Newfoundland Time", missing.FindZone("nt")->Location());

    // A zone written back and read again gives the same offsets.
    TempFolder folder;
    CICalTimeZoneTable saved;
    CICalendar source;
    CStr text(kTwoEvents);
    source.Parse(text);
    // The zones move from the source calendar's table into saved. The round trip through the file
    // then shows that the written form holds everything needed to work out offsets again.
    source.ZoneTable()->MoveAllTo(saved);
    ASSERT_EQ(kCalendarOk, saved.SaveToFile((folder.Path() + "zones.ics").c_str()));
    CICalTimeZoneTable loaded;
    ASSERT_EQ(kCalendarOk, loaded.LoadFromFile((folder.Path() + "zones.ics").c_str()));
    ASSERT_NE(nullptr, loaded.Find("test/zone"));
    EXPECT_EQ(3600, loaded.Find("test/zone")->GetUtcOffset(CalendarTime(2012, 8, 1, 12), &daylight));
    // A file that doesn't exist is reported as kCalendarFileEmpty, so a caller can't tell absent
    // from empty by this result.
    EXPECT_EQ(kCalendarFileEmpty, loaded.LoadFromFile((folder.Path() + "none.ics").c_str()));
    EXPECT_EQ(kCalendarNotWritten, saved.SaveToFile("/nonexistent/dir/zones.ics"));
}

// The zones of data/timezones.ics against python3's zoneinfo: every zone at
// both sides of every change from 1970 to 2040, and a few zones with every
// change of their offset from 1970 to 2100 and none besides; wall-clock
// times an hour after each change convert back with the new offset, and
// times in the spring gaps get the new offset.
// Changes are found in steps of a week, then to the second: no zone changes
// twice within a week there, and a daily scan finds the same changes at three
// times the cost.
TEST(CalendarZone, FileZonesAgreeWithZoneinfo)
{
    CICalTimeZoneTable table;
    ASSERT_EQ(kCalendarOk, table.LoadFromFile(SourcePath("/data/timezones.ics").c_str()));
    EXPECT_GT(table.Count(), 400);
    TempFolder folder;
    // Each zone prints its offset at time 0, then every change, then an end line. The bisection
    // keeps the old offset at lo and the new one at hi until they are at most a second apart. The
    // change is a whole second above lo and not above hi, so cutting the fraction off hi gives
    // exactly that second.
    std::ofstream(folder.Path() + "changes.py")
        << "import sys, datetime, zoneinfo\n"
           "utc = datetime.timezone.utc\n"
           "first = datetime.datetime(1970, 1, 1, tzinfo=utc)\n"
           "def offset(zone, t):\n"
           "    return int(t.astimezone(zone).utcoffset().total_seconds())\n"
           "long_run = set(sys.argv[2:])\n"
           "names = sorted(set(l.split('\\t')[2].strip() for t in ('zone.tab', 'zone1970.tab')\n"
           "               for l in open('/usr/share/zoneinfo/' + t) if l.strip() and not l.startswith('#')))\n"
           "for name in names:\n"
           "    zone = zoneinfo.ZoneInfo(name)\n"
           "    last = datetime.datetime(2101 if name in long_run else 2041, 1, 1, tzinfo=utc)\n"
           "    t = first\n"
           "    current = offset(zone, t)\n"
           "    print(name, 0, current)\n"
           "    while t < last:\n"
           "        n = t + datetime.timedelta(days=7)\n"
           "        o = offset(zone, n)\n"
           "        if o != current:\n"
           "            lo, hi = t, n\n"
           "            while (hi - lo).total_seconds() > 1:\n"
           "                mid = lo + (hi - lo) / 2\n"
           "                if offset(zone, mid) == current:\n"
           "                    lo = mid\n"
           "                else:\n"
           "                    hi = mid\n"
           "            print(name, int(hi.timestamp()), o)\n"
           "            current = o\n"
           "        t = n\n"
           "    print(name, int(last.timestamp()), 'end')\n";
    const std::vector<std::string> longRun = {"Europe/Berlin", "America/New_York", "Australia/Sydney",
                                             "Europe/London", "America/Santiago", "Australia/Lord_Howe",
                                             "Asia/Kathmandu"};
    std::vector<std::string> argv = {"/usr/bin/python3", folder.Path() + "changes.py"};
    argv.insert(argv.end(), longRun.begin(), longRun.end());
    const ToolResult result = RunTool(argv, 120000);
    ASSERT_EQ(0, result.exitCode) << result.output;
    struct Change {
        int64_t at;
        int32_t offset;
    };
    std::map<std::string, std::vector<Change>> changes;
    std::map<std::string, int64_t> ends;
    std::istringstream lines(result.output);
    std::string name, offsetText;
    int64_t at = 0;
    // The third word is read as text because it is either an offset in seconds or the word "end".
    while (lines >> name >> at >> offsetText) {
        if (offsetText == "end")
            ends[name] = at;
        else
            changes[name].push_back({at, static_cast<int32_t>(std::stol(offsetText))});
    }
    ASSERT_GT(changes.size(), 400u);
    // Asks with a UTC instant, which is never ambiguous. The wall-clock checks below go through
    // GetUtcOffset instead, where gaps and repeated hours matter.
    auto offsetAt = [](CICalTimeZone* zone, int64_t seconds) {
        CICalTime utc;
        utc.FromUTCTimeT(seconds);
        int daylight = 0;
        return zone->GetUtcOffsetAtUtc(utc, &daylight);
    };
    for (const auto& [zoneName, list] : changes) {
        CICalTimeZone* zone = table.Find(zoneName.c_str());
        ASSERT_NE(nullptr, zone) << zoneName;
        int mismatches = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            // The counter goes up only when the offsets differ, and only the first two mismatches
            // of a zone are printed. The rest are still counted and fail the check after the loop.
            if (offsetAt(zone, list[i].at) != list[i].offset && ++mismatches < 3)
                ADD_FAILURE() << zoneName << " at " << list[i].at << ": " << offsetAt(zone, list[i].at)
                              << " != " << list[i].offset;
            // One second earlier the old offset must still apply. Together with the check above
            // this pins the change to its exact second.
            if (i > 0 && offsetAt(zone, list[i].at - 1) != list[i - 1].offset && ++mismatches < 3)
                ADD_FAILURE() << zoneName << " before " << list[i].at;
            // The first entry is the offset in force at the beginning of 1970, not a change, so it
            // has no earlier offset to compare with.
            if (i == 0)
                continue;
            // Wall clocks: an hour after each change, and the gaps themselves.
            const int32_t before = list[i - 1].offset;
            const int32_t after = list[i].offset;
            CICalTime wall;
            // Adding the new offset makes the UTC fields show the local clock 7200 seconds after
            // the change. That is past the repeated hour when clocks go back by one hour, where
            // the wall time alone would not settle the offset.
            wall.FromUTCTimeT(list[i].at + 7200 + after);
            // Clearing the flags takes away the UTC mark, so the fields are read as local time.
            wall.flags = 0;
            int daylight = 0;
            EXPECT_EQ(after, zone->GetUtcOffset(wall, &daylight)) << zoneName << " wall after " << list[i].at;
            // Clocks skip forward only when the offset grows; otherwise there is no gap to test.
            if (after > before) {
                CICalTime gap;
                // The middle of the skipped span. For a change at 01:00 UTC from 3600 to 7200 this
                // is 01:00 + 1:00 + 0:30 = 02:30, a time no local clock shows that night.
                gap.FromUTCTimeT(list[i].at + before + (after - before) / 2);
                gap.flags = 0;
                EXPECT_EQ(after, zone->GetUtcOffset(gap, &daylight)) << zoneName << " gap at " << list[i].at;
            }
        }
        EXPECT_EQ(0, mismatches) << zoneName;
    }
    // A few zones to 2100: the offset ours gives changes exactly where and
    // as zoneinfo's does, and nowhere else.
    for (const std::string& zoneName : longRun) {
        CICalTimeZone* zone = table.Find(zoneName.c_str());
        ASSERT_NE(nullptr, zone) << zoneName;
        std::vector<std::pair<int64_t, int32_t>> expected;
        for (const Change& change : changes[zoneName])
            expected.emplace_back(change.at, change.offset);
        const int64_t end = ends[zoneName];
        // Starts with the offset at time 0, as the expected list does, so the first real change
        // has something to differ from.
        std::vector<std::pair<int64_t, int32_t>> ours = {{0, offsetAt(zone, 0)}};
        // Called for its effect on the zone and not for its result. It must come before Changes is
        // read, or later changes could be absent from the list.
        offsetAt(zone, end);  // the changes are expanded to the end
        // Held as a copy, because the loop calls offsetAt, which goes back into the zone that
        // keeps the list.
        const std::vector<CICalTimeZoneChange> expanded = zone->Changes();
        for (const CICalTimeZoneChange& change : expanded) {
            const int64_t at = change.Instant();
            // Changes up to time 0 are already covered by the first entry, and the script looked
            // no further than end.
            if (at <= 0 || at >= end)
                continue;
            // A change that leaves the offset as it was is passed over, because the script prints
            // a line only when the offset differs.
            if (const int32_t offset = offsetAt(zone, at); offset != ours.back().second)
                ours.emplace_back(at, offset);
        }
        EXPECT_EQ(expected, ours) << zoneName;
    }
}
