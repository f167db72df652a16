// Editable calendar items: property editing and SEQUENCE, alarms,
// attendees, typed properties, writing; recurrence editing; round trips
// checked by python3-icalendar and occurrences by
// python3-recurring-ical-events.
#include "foundation/text/binstr.h"
#include "foundation/time/calendar_date.h"
#include "message/email_address.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "users/calendar/calendar_item.h"
#include "users/calendar/calendar_result.h"
#include "users/calendar/recurrence_iterator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Each test feeds iCalendar text to a CCalendarItem, edits it directly or through its People(),
// Recurrence(), Alarm() and Display() parts, and checks the result as text, either one property
// value or the whole written item. ItemEvent builds the input, while Value, CountLines and Written
// read the outcome. Written text has no VCALENDAR wrapper and no final line break, so the tests
// that hand items to Python add both before saving a file. Those tests save every item first, run
// one script over a list of the files, and match its printed lines to the items by position, so
// list order and output order must agree.
std::string Written(CCalendarItem& item)
{
    CStr out;
    item.Write(out);
    // An item without components leaves out.data null, and a std::string must not be built from a
    // null pointer, so that case becomes an empty string.
    return out.data ? std::string(out.data, out.length) : std::string();
}

// Wraps property lines in a calendar with one event. The text in extra is joined directly to
// END:VEVENT, so its last line must end in CRLF. UID item-1 is also what the expanding Python
// script asserts.
std::string ItemEvent(const std::string& extra)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:item-1\r\n"
           "DTSTAMP:20100101T000000Z\r\n" +
           extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Looks a property up by name, with the length taken from the name as passed, so a colon in "UID:"
// counts towards it. With alarm set, the lookup goes to the item's alarm instead of the event. A
// null result becomes "(none)", which keeps a missing property distinct from an empty one.
std::string Value(CCalendarItem& item, const char* name, bool alarm = false)
{
    const char* value = item.GetValue(static_cast<int32_t>(std::strlen(name)), name, alarm);
    return value ? value : "(none)";
}

// Counts lines that begin with prefix. It counts lines, not values: one EXDATE line holding three
// dates counts once.
int CountLines(const std::string& text, const std::string& prefix)
{
    int n = 0;
    std::istringstream lines(text);
    // getline splits at the line feed and leaves the carriage return on the line, which does no
    // harm because only the beginning is compared.
    for (std::string line; std::getline(lines, line);)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace

TEST(CalendarItem, SettingPropertiesAndSequence)
{
    CCalendarItem item;
    ASSERT_EQ(kCalendarOk, item.Parse(ItemEvent("SEQUENCE:4\r\nDTSTART:20100501T090000Z\r\n").c_str()));
    // Parsing into a filled item reports success but changes nothing, so the UID below is still
    // item-1.
    EXPECT_EQ(kCalendarOk, item.Parse("BEGIN:VEVENT\r\nUID:other\r\nEND:VEVENT\r\n"));  // already filled
    EXPECT_EQ("item-1", Value(item, "UID:"));
    // A real change returns true and raises SEQUENCE from 4 to 5. Setting the same value again
    // returns false and leaves it at 5.
    EXPECT_TRUE(item.SetProperty(7, "STATUS:", nullptr, "CONFIRMED"));
    EXPECT_FALSE(item.SetProperty(7, "STATUS:", nullptr, "CONFIRMED"));
    EXPECT_EQ("5", Value(item, "SEQUENCE:"));
    // Changing the priority stores the value without raising SEQUENCE, unlike the STATUS change
    // above.
    item.SetPriority(3);
    EXPECT_EQ("5", Value(item, "SEQUENCE:"));
    EXPECT_EQ(3, item.GetPriority());
    // New properties land just before the END line.
    const std::string text = Written(item);
    EXPECT_LT(text.find("PRIORITY:3"), text.find("END:VEVENT"));
    EXPECT_GT(text.find("PRIORITY:3"), text.find("STATUS:CONFIRMED"));
    EXPECT_EQ(std::string::npos, text.find("VCALENDAR"));
    EXPECT_NE('\n', text.back());

    CCalendarItem empty;
    // A calendar without a component is refused, and the item stays empty and usable: SetKind can
    // still create its component, but only once, as the second call returns false.
    EXPECT_EQ(kCalendarMalformed, empty.Parse("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    EXPECT_EQ(0, empty.ComponentCount());
    EXPECT_EQ("", Written(empty));
    EXPECT_TRUE(empty.SetKind("VTODO"));
    EXPECT_FALSE(empty.SetKind("VTODO"));
    EXPECT_EQ(2, empty.GetKind());
    EXPECT_EQ("BEGIN:VTODO\r\nEND:VTODO", Written(empty));
}

TEST(CalendarItem, AlarmsAndComponents)
{
    CCalendarItem item;
    ASSERT_EQ(kCalendarOk,
              item.Parse(ItemEvent("DTSTART:20100501T100000Z\r\nDTEND:20100501T110000Z\r\n"
                                   "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDTSTART:20100501T093000Z\r\n"
                                   "TRIGGER;RELATED=END:-PT5M\r\nEND:VALARM\r\n")
                             .c_str()));
    // A DTSTART inside the alarm is dropped on reading, so neither this lookup nor the written
    // text further down finds it. The event's own DTSTART is not returned in its place.
    EXPECT_EQ("(none)", Value(item, "DTSTART", true));
    EXPECT_EQ("-PT5M", Value(item, "TRIGGER", true));
    CICalTime fires;
    // RELATED=END counts from the end of the event: 11:00 less 5 minutes is 10:55. Counting from
    // the start would give 09:55.
    ASSERT_TRUE(item.Alarm().ResolveTrigger(item.GetStart(), item.GetEnd(), fires));
    EXPECT_EQ(10, fires.hour);
    EXPECT_EQ(55, fires.minute);
    // Setting the action takes the old ACTION line out and puts the new one before END:VALARM,
    // which is why TRIGGER now comes first in the expected text. The alarm itself stays nested in
    // the event, right before END:VEVENT.
    item.Alarm().SetAction(1);
    const std::string text = Written(item);
    EXPECT_NE(std::string::npos, text.find("BEGIN:VALARM\r\nTRIGGER;RELATED=END:-PT5M\r\nACTION:EMAIL\r\nEND:VALARM\r\n"
                                           "END:VEVENT"));
    EXPECT_EQ(std::string::npos, text.find("20100501T093000Z"));
    EXPECT_TRUE(item.Alarm().ClearAlarm());
    EXPECT_EQ(std::string::npos, Written(item).find("VALARM"));

    CCalendarItem two;
    ASSERT_EQ(kCalendarOk, two.Parse("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\n"
                                     "BEGIN:VTODO\r\nUID:b\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"));
    // Components are written in the order read, with an empty line between them and no line break
    // after the last.
    EXPECT_EQ("BEGIN:VEVENT\r\nUID:a\r\nEND:VEVENT\r\n\r\nBEGIN:VTODO\r\nUID:b\r\nEND:VTODO", Written(two));
}

TEST(CalendarItem, TypedProperties)
{
    struct AllDayCase {
        const char* lines;
        bool allDay;
    };
    // The rows pin down what counts as all day. A midnight start with a DTEND does, even when the
    // end is 02:00 the same day, but adding a DURATION turns that off. A vendor flag of TRUE makes
    // a 09:00 start all day, while a flag of 0 does not. A span of exactly 24 hours from 09:00 is
    // not all day either.
    const AllDayCase allDayCases[] = {
        {"DTSTART:20100501T000000\r\nDTEND:20100502T000000\r\n", true},
        {"DTSTART:20100501T000000\r\nDTEND:20100501T020000\r\n", true},
        {"DTSTART:20100501T000000\r\nDTEND:20100501T020000\r\nDURATION:PT2H\r\n", false},
        {"DTSTART:20100501T090000\r\nX-MICROSOFT-CDO-ALLDAYEVENT:TRUE\r\n", true},
        {"DTSTART:20100501T090000\r\nX-MICROSOFT-MSNCALENDAR-ALLDAYEVENT:0\r\n", false},
        {"DTSTART:20100501T090000\r\nDTEND:20100502T090000\r\n", false},
    };
    for (const AllDayCase& c : allDayCases) {
        CCalendarItem item;
        ASSERT_EQ(kCalendarOk, item.Parse(ItemEvent(c.lines).c_str()));
        EXPECT_EQ(c.allDay, item.IsAllDay()) << c.lines;
    }

    CCalendarItem item;
    ASSERT_EQ(kCalendarOk,
              item.Parse(ItemEvent("CLASS:private\r\nCATEGORIES: Work,Home \r\n"
                                   "DESCRIPTION;ENCODING=QUOTED-PRINTABLE;CHARSET=iso-8859-1:a=3Db\\, c\r\n"
                                   "ATTACH:cid:part1\r\nATTACH:http://x/a%20b+c\r\n"
                                   "ORGANIZER;CN=Boss:mailto:boss@example.com\r\nX-TWK-POS:12,-4\r\n"
                                   "X-TWK-ORDER:1,234\r\nRELATED-TO;RELTYPE=PARENT:<uid-9>\r\n")
                             .c_str()));
    // The class name is matched without regard to case, as the text holds "private".
    EXPECT_EQ(0, item.GetClass());
    item.SetClass(3);
    EXPECT_EQ(3, item.GetClass());
    ASSERT_NE(nullptr, item.GetCategories());
    // Spaces around the list are trimmed, so " Work,Home " gives two clean names, and adding a
    // third writes the trimmed list back.
    EXPECT_EQ((std::vector<std::string>{"Work", "Home"}), *item.GetCategories());
    item.AddCategory("Travel");
    EXPECT_EQ("Work,Home,Travel", Value(item, "CATEGORIES:"));
    int charset = 0;
    // Two layers are undone: quoted-printable turns "=3D" into "=", and the iCalendar escape "\,"
    // becomes a comma. The charset comes from the property's parameter.
    EXPECT_STREQ("a=b, c", item.GetDescription(charset));
    EXPECT_EQ(kCalendarCharsetLatin1, charset);
    // A missing text property yields an empty string, not null.
    EXPECT_STREQ("", item.GetSummary(charset));
    std::vector<std::string> attachments;
    // The cid: attachment is left out of the count and the list. In the remaining address both
    // "%20" and "+" are decoded to spaces.
    EXPECT_EQ(1, item.GetAttachments(attachments));
    EXPECT_EQ("http://x/a b c", attachments.at(0));
    // Duplicates are recognized in decoded form: this text differs from the stored "a%20b+c" but
    // names the same attachment, so nothing is added.
    EXPECT_FALSE(item.AddAttachment("http://x/a b c"));
    EXPECT_TRUE(item.AddAttachment("http://y/"));
    CEmailAddress organizer;
    ASSERT_TRUE(item.People().GetOrganizer(organizer));
    EXPECT_STREQ("boss@example.com", organizer.GetAddress());
    EXPECT_STREQ("Boss", organizer.GetDisplayName());
    int32_t x = 0, y = 0, order = 0;
    ASSERT_TRUE(item.Display().GetPosition(x, y));
    EXPECT_EQ(12, x);
    EXPECT_EQ(-4, y);
    // The comma in "1,234" is a thousands separator and not the end of the number.
    ASSERT_TRUE(item.Display().GetOrder(order));
    EXPECT_EQ(1234, order);
    std::string uid;
    // The relation type is compared without regard to case, and the angle brackets around the
    // stored uid are removed.
    EXPECT_TRUE(item.People().GetRelatedTo("parent", uid));
    EXPECT_EQ("uid-9", uid);
    EXPECT_FALSE(item.People().GetRelatedTo("CHILD", uid));

    // A name alone is stored in quotes. With an address, both can be read back separately, and two
    // nulls remove the property.
    item.People().SetContact("Ann", nullptr);
    EXPECT_EQ("\"Ann\"", Value(item, "CONTACT:"));
    item.People().SetContact("Ann", "ann@example.com");
    EXPECT_EQ("ann@example.com", item.People().GetContactAddress());
    EXPECT_EQ("Ann", item.People().GetContactName());
    item.People().SetContact(nullptr, nullptr);
    EXPECT_EQ("(none)", Value(item, "CONTACT:"));

    CColour colour;
    colour.Parse("#10A0FF");
    item.Display().SetColor(colour);
    CColour back;
    ASSERT_TRUE(item.Display().GetColor(back));
    EXPECT_EQ(colour.value, back.value);

    item.SetProgress(40);
    EXPECT_EQ(40, item.GetPercentComplete());
    EXPECT_FALSE(item.IsCompleted());
    // Reaching 100 percent also marks the item completed and gives it a completion time. Lowering
    // the percentage afterwards puts STATUS back to IN-PROCESS.
    item.SetProgress(100);
    EXPECT_TRUE(item.IsCompleted());
    EXPECT_FALSE(item.GetCompleted().IsNull());
    item.SetPercentComplete(50);
    EXPECT_EQ("IN-PROCESS", Value(item, "STATUS:"));
}

TEST(CalendarItem, Attendees)
{
    CCalendarItem item;
    // The quoted CN contains a semicolon, which must not be taken for the end of the parameter.
    ASSERT_EQ(kCalendarOk,
              item.Parse(ItemEvent("ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=\"A; B\":"
                                   "mailto:a@example.com\r\n")
                             .c_str()));
    EXPECT_EQ(1, item.People().CountAttendees());
    CCalendarAttendee attendee;
    ASSERT_EQ(kCalendarOk, item.People().GetAttendee(0, attendee));
    EXPECT_EQ("REQ-PARTICIPANT", attendee.role);
    EXPECT_EQ("NEEDS-ACTION", attendee.partStat);
    EXPECT_EQ("TRUE", attendee.rsvp);
    // Indexes start at 0, so 1 is already past the end. The same attendee object is used for the
    // status change below, which counts on this failed call leaving it usable.
    EXPECT_EQ(kCalendarNotFound, item.People().GetAttendee(1, attendee));

    attendee.partStat = "ACCEPTED";
    ASSERT_EQ(kCalendarOk, item.People().SetAttendeeStatus(attendee));
    std::string value, params;
    ASSERT_TRUE(item.GetValueAndParams(8, "ATTENDEE", value, params));
    // Only PARTSTAT changes; the other parameters keep their order, and the name keeps its quotes.
    EXPECT_EQ("ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;RSVP=TRUE;CN=\"A; B\"", params);

    CCalendarAttendee added;
    added.address.Parse("Carl <carl@example.com>", nullptr);
    added.role = "OPT-PARTICIPANT";
    ASSERT_EQ(kCalendarOk, item.People().AddAttendee(added));
    EXPECT_EQ(2, item.People().CountAttendees());
    CCalendarAttendee found;
    ASSERT_EQ(kCalendarOk, item.People().FindAttendee(&added.address, found));
    EXPECT_EQ("OPT-PARTICIPANT", found.role);
    EXPECT_EQ(kCalendarBadArgument, item.People().FindAttendee(nullptr, found));
    // An attendee without an address is refused, as is a null address in a search, whereas an
    // unknown address gives kCalendarNotFound.
    CCalendarAttendee invalid;
    EXPECT_EQ(kCalendarBadArgument, item.People().AddAttendee(invalid));
    EXPECT_EQ(kCalendarNotFound, item.People().RemoveAttendee("nobody@example.com"));
    EXPECT_EQ(kCalendarOk, item.People().RemoveAttendee("carl@example.com"));
    EXPECT_EQ(1, item.People().CountAttendees());
    // An empty list returns an error code and still clears the attendees: the count goes from 1 to
    // 0. A caller must not read this code as "nothing changed".
    EXPECT_EQ(kCalendarBadArgument, item.People().SetAttendees({}));
    EXPECT_EQ(0, item.People().CountAttendees());
}

TEST(CalendarItemRecurrence, ExcludingAndIncluding)
{
    const std::string daily = ItemEvent("DTSTART:20100501T090000Z\r\nDTEND:20100501T100000Z\r\nRRULE:FREQ=DAILY\r\n");
    CCalendarItem item;
    ASSERT_EQ(kCalendarOk, item.Parse(daily.c_str()));
    EXPECT_TRUE(item.Recurrence().IsRecurring());
    // Instances count from 0, so 2 is the third day, May 3. The second argument chooses between
    // excluding and re-including, and the third extends the change to all later instances.
    // Repeating an exclusion returns false and adds no second EXDATE.
    EXPECT_TRUE(item.Recurrence().ExcludeInstance(2, true, false));
    EXPECT_EQ("20100503T090000Z", Value(item, "EXDATE"));
    EXPECT_FALSE(item.Recurrence().ExcludeInstance(2, true, false));
    EXPECT_EQ(1, CountLines(Written(item), "EXDATE"));

    CCalendarItem counted;
    ASSERT_EQ(kCalendarOk, counted.Parse(ItemEvent("DTSTART:20100501T090000Z\r\nRRULE:FREQ=DAILY;COUNT=5\r\n").c_str()));
    // From instance 1 onward in a series of five, instances 1 to 4 are excluded, each on its own
    // EXDATE line.
    EXPECT_TRUE(counted.Recurrence().ExcludeInstance(1, true, true));
    EXPECT_EQ(4, CountLines(Written(counted), "EXDATE"));

    CCalendarItem endless;
    ASSERT_EQ(kCalendarOk, endless.Parse(daily.c_str()));
    // A rule without an end would give exclusions forever, so the work stops after 1000.
    EXPECT_TRUE(endless.Recurrence().ExcludeInstance(0, true, true));
    EXPECT_EQ(1000, CountLines(Written(endless), "EXDATE"));

    CCalendarItem listed;
    ASSERT_EQ(kCalendarOk,
              listed.Parse(ItemEvent("DTSTART:20100501T090000Z\r\nDTEND:20100501T100000Z\r\nRRULE:FREQ=DAILY\r\n"
                                     "EXDATE:20100502T090000Z,20100503T090000Z,20100504T090000Z\r\n")
                               .c_str()));
    // The index counts excluded instances too: instance 2 is May 3 although May 2 is excluded
    // before it. Only that value leaves the shared EXDATE line.
    EXPECT_TRUE(listed.Recurrence().ExcludeInstance(2, false, false));
    EXPECT_EQ("20100502T090000Z,20100504T090000Z", Value(listed, "EXDATE"));

    // Re-including with the item's own length removes the exclusion; another
    // length adds a period.
    CCalendarDate start;
    // The date is switched to GMT before its fields are set, so 9 means 09:00 UTC. Months count
    // from 0 and days from 1, making this May 4.
    start.ToGMT();
    start.SetYear(2010);
    start.SetMonth(4);
    start.SetDay(4);
    start.SetHour(9);
    start.SetMinute(0);
    start.SetSecond(0);
    CCalendarDate end(start);
    end.SetHour(10);
    EXPECT_TRUE(listed.Recurrence().AddInstance(start, &end));
    EXPECT_EQ("20100502T090000Z", Value(listed, "EXDATE"));
    // The item lasts one hour, so an end at 12:00 gives a three-hour instance, which the rule
    // cannot express and which is stored as an RDATE period.
    end.SetHour(12);
    EXPECT_TRUE(listed.Recurrence().AddInstance(start, &end));
    std::string value, params;
    ASSERT_TRUE(listed.GetValueAndParams(5, "RDATE", value, params));
    EXPECT_EQ("VALUE=PERIOD", params);
    EXPECT_EQ("20100504T090000Z/20100504T120000Z", value);
    // Index -1 reaches the added period rather than an instance of the rule.
    EXPECT_TRUE(listed.Recurrence().ExcludeInstance(-1, true, false));
    EXPECT_EQ("(none)", Value(listed, "RDATE"));

    CCalendarItem pruned;
    ASSERT_EQ(kCalendarOk,
              pruned.Parse(ItemEvent("DTSTART:20100510T090000Z\r\nRRULE:FREQ=DAILY\r\nEXDATE:20100501T090000Z\r\n"
                                     "EXDATE:20100512T090000Z\r\n")
                               .c_str()));
    // The series starts on May 10. The exclusion of May 12 goes, while that of May 1, which lies
    // before the start, stays.
    EXPECT_TRUE(pruned.Recurrence().RemoveExdates(1));
    EXPECT_EQ("20100501T090000Z", Value(pruned, "EXDATE"));
    EXPECT_TRUE(pruned.Recurrence().SetRecurrenceCount(7));
    // Setting the count rewrites the whole rule, so the default INTERVAL=1 now appears in it.
    EXPECT_EQ("FREQ=DAILY;COUNT=7;INTERVAL=1", Value(pruned, "RRULE:"));
    EXPECT_TRUE(pruned.Recurrence().ClearRecurrence());
    EXPECT_FALSE(pruned.Recurrence().IsRecurring());
}

TEST(CalendarItemRecurrence, MovingASeriesMovesItsExclusions)
{
    CCalendarItem item;
    ASSERT_EQ(kCalendarOk,
              item.Parse(ItemEvent("DTSTART:20100503T090000Z\r\nRRULE:FREQ=WEEKLY\r\n"
                                   "EXDATE:20100510T090000Z,20100531T090000Z,20100511T090000Z\r\n")
                             .c_str()));
    CICalTime moved;
    moved.Parse("20100504T090000Z");
    // The series runs on Mondays and moves by one day. May 10 becomes May 11 and May 31 becomes
    // June 1. The old May 11 exclusion is a Tuesday, matches no occurrence and is dropped,
    // otherwise May 12 would appear. Setting the same start again returns false.
    EXPECT_TRUE(item.SetStart(moved));
    EXPECT_EQ("20100511T090000Z,20100601T090000Z", Value(item, "EXDATE"));
    EXPECT_EQ("20100504T090000Z", Value(item, "DTSTART"));
    EXPECT_FALSE(item.SetStart(moved));
}

namespace {

// Occurrences of an item by our own iterator: the series less its EXDATE
// values, plus its RDATE periods' starts, as UTC texts.
std::vector<std::string> OurOccurrences(CCalendarItem& item, int limit)
{
    std::set<std::string> excluded;
    std::vector<std::string> exdates;
    CCalendarPropertyList* list = item.GetProperties(0);
    std::vector<std::string> extra;
    for (int32_t i = 0; i < list->Count(); ++i) {
        const CCalendarProperty* p = list->Get(i);
        std::istringstream values(p->value);
        for (std::string v; std::getline(values, v, ',');) {
            if (p->name == "EXDATE")
                excluded.insert(v);
            else if (p->name == "RDATE")
                extra.push_back(v.substr(0, v.find('/')));
        }
    }
    // The set removes duplicates and sorts. Fixed-width UTC texts sort in time order, which
    // matches the sorted output of the script.
    std::set<std::string> out(extra.begin(), extra.end());
    CRecurrenceIterator iterator;
    if (item.Recurrence().InitRecurrence(iterator, 0)) {
        // The limit ends the loop for endless rules; a null time ends it earlier when the rule
        // runs out.
        for (int i = 0; i < limit; ++i) {
            const CICalTime t = iterator.Next();
            if (t.IsNull())
                break;
            CStr text;
            t.FormatProperty(text);
            if (!excluded.count(text.data))
                out.insert(text.data);
        }
    }
    return {out.begin(), out.end()};
}

}  // namespace

// Items edited here and written out are read by python3-icalendar (texts
// unescaped the same way) and expanded by recurring-ical-events (the same
// occurrences as ours, exclusions, re-inclusions and moved series
// included). Each series starts on one of its own occurrences: where it does
// not, the references count the start as an occurrence and the iterator
// does not.
TEST(CalendarItemRecurrence, WrittenItemsAgreeWithPythonIcalendar)
{
    // One edit plan per item. An index of -1 skips that step, and a null moveTo leaves the start
    // alone.
    struct Case {
        const char* lines;
        int exclude;
        bool onward;
        int include;
        const char* moveTo;
    };
    // In the second case, instances 4 to 14 are excluded and 6 is put back, leaving the first four
    // and May 24. In the third, instance 2 is May 17, and the move from Monday to Wednesday must
    // carry its exclusion to May 19. The last case moves by two hours only, so the start remains
    // on the last day of the month.
    const Case cases[] = {
        {"DTSTART:20100501T090000Z\r\nDTEND:20100501T100000Z\r\nRRULE:FREQ=DAILY;COUNT=20\r\n", 3, false, -1, nullptr},
        {"DTSTART:20100503T090000Z\r\nDTEND:20100503T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=15;BYDAY=MO,FR\r\n", 4, true,
         6, nullptr},
        {"DTSTART:20100503T090000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=WEEKLY;COUNT=12\r\n", 2, false, -1,
         "20100505T090000Z"},
        {"DTSTART:20100131T080000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=14\r\n"
         "SUMMARY:Month end\\, review\r\nDESCRIPTION:line one\\nline two\r\n",
         5, false, -1, "20100131T100000Z"},
    };
    TempFolder folder;
    std::ostringstream list;
    std::vector<std::vector<std::string>> ours;
    int index = 0;
    for (const Case& c : cases) {
        CCalendarItem item;
        ASSERT_EQ(kCalendarOk, item.Parse(ItemEvent(c.lines).c_str()));
        if (c.exclude >= 0)
            item.Recurrence().ExcludeInstance(c.exclude, true, c.onward);
        if (c.include >= 0)
            item.Recurrence().ExcludeInstance(c.include, false, false);
        // The move comes last on purpose: the exclusions must exist by then for it to shift them.
        if (c.moveTo) {
            CICalTime to;
            to.Parse(c.moveTo);
            item.SetStart(to);
        }
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + Written(item) +
                                 "\r\nEND:VCALENDAR\r\n";
        const std::string name = folder.Path() + "item" + std::to_string(index++) + ".ics";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // Python opens it. Binary mode keeps the CRLF line ends as written.
        std::ofstream(name, std::ios::binary) << text;
        list << name << '\n';
        // The limit of 100 is above the longest series here, which has 20 instances, so nothing is
        // cut off.
        ours.push_back(OurOccurrences(item, 100));
    }
    std::ofstream(folder.Path() + "list.txt") << list.str();
    // Prints two lines per item: sorted start times, then summary and description. Line breaks in
    // the texts become "|" so that each item keeps to two lines. The "Z" is appended literally
    // without conversion, so the cases must use UTC times.
    std::ofstream(folder.Path() + "expand.py")
        << "import sys, datetime, icalendar, recurring_ical_events\n"
           "for path in open(sys.argv[1]).read().split():\n"
           "    cal = icalendar.Calendar.from_ical(open(path, 'rb').read())\n"
           "    event = next(iter(cal.walk('VEVENT')))\n"
           "    assert str(event['UID']) == 'item-1'\n"
           "    assert cal.to_ical().count(b'BEGIN:VEVENT') == 1\n"
           "    occurrences = recurring_ical_events.of(cal).between(datetime.datetime(2000, 1, 1), "
           "datetime.datetime(2030, 1, 1))\n"
           "    print(' '.join(sorted(o['DTSTART'].dt.strftime('%Y%m%dT%H%M%SZ') for o in occurrences)))\n"
           "    print(str(event.get('SUMMARY', '')).replace('\\n', '|'), '/', "
           "str(event.get('DESCRIPTION', '')).replace('\\n', '|'))\n";
    const ToolResult result =
        RunTool({"/usr/bin/python3", folder.Path() + "expand.py", folder.Path() + "list.txt"}, 60000);
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::istringstream lines(result.output);
    for (size_t i = 0; i < ours.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::string> theirs;
        std::istringstream words(line);
        for (std::string w; words >> w;)
            theirs.push_back(w);
        EXPECT_EQ(ours[i], theirs) << "item " << i;
        std::string texts;
        // The text line is read for every item, even though only the last has texts to check;
        // skipping it would shift the lines of all later items.
        ASSERT_TRUE(std::getline(lines, texts));
        if (i == 3) {
            EXPECT_EQ("Month end, review / line one|line two", texts);
        }
    }
}

// Items read and written back unchanged hold, for python3-icalendar, the
// same properties with the same parameters and values as the text they
// were read from; folded lines and alarms included.
TEST(CalendarItem, RoundTripsAgreeWithPythonIcalendar)
{
    const std::vector<std::string> samples = {
        ItemEvent("DTSTART;TZID=Europe/Berlin:20100501T090000\r\nDTEND;TZID=Europe/Berlin:20100501T100000\r\n"
                  "SUMMARY;LANGUAGE=de:Treffen\\, kurz\r\nDESCRIPTION:A long description that is folded over\r\n"
                  " two lines\\nand has a line break\r\nATTENDEE;CN=\"Doe, Jane\";ROLE=CHAIR:mailto:jane@example.com\r\n"
                  "CATEGORIES:A,B\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20100601T000000Z\r\n"
                  "EXDATE:20100505T070000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\n"
                  "TRIGGER:-PT10M\r\nEND:VALARM\r\n"),
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:todo-1\r\n"
        "DTSTAMP:20100101T000000Z\r\nDUE;VALUE=DATE:20100510\r\nSTATUS:NEEDS-ACTION\r\nPRIORITY:1\r\n"
        "X-TWK-COLOR:#10A0FF\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
    };
    TempFolder folder;
    std::ostringstream list;
    for (size_t i = 0; i < samples.size(); ++i) {
        CCalendarItem item;
        ASSERT_EQ(kCalendarOk, item.Parse(samples[i].c_str()));
        const std::string ours = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + Written(item) +
                                 "\r\nEND:VCALENDAR\r\n";
        const std::string original = folder.Path() + "original" + std::to_string(i) + ".ics";
        const std::string written = folder.Path() + "written" + std::to_string(i) + ".ics";
        // The untouched sample is saved beside the rewritten one, so both go through the same
        // Python parser and its own normalization cancels out.
        std::ofstream(original, std::ios::binary) << samples[i];
        std::ofstream(written, std::ios::binary) << ours;
        // The script splits each line at whitespace into exactly two paths, so the folder path
        // must not contain spaces.
        list << original << ' ' << written << '\n';
    }
    std::ofstream(folder.Path() + "list.txt") << list.str();
    // Compares the components inside each calendar, not the calendar's own properties. walk()
    // reaches nested alarms, and recursive=False keeps their properties from being listed a second
    // time under the event. Sorting the entries makes property order irrelevant, while parameters
    // and values must match.
    std::ofstream(folder.Path() + "compare.py")
        << "import sys, icalendar\n"
           "def props(path):\n"
           "    cal = icalendar.Calendar.from_ical(open(path, 'rb').read())\n"
           "    out = []\n"
           "    for c in cal.subcomponents:\n"
           "        for sub in c.walk():\n"
           "            for name, value in sub.property_items(recursive=False):\n"
           "                out.append((sub.name, name, sorted(getattr(value, 'params', {}).items()),\n"
           "                            value.to_ical() if hasattr(value, 'to_ical') else str(value)))\n"
           "    return sorted(out, key=repr)\n"
           "for line in open(sys.argv[1]):\n"
           "    a, b = line.split()\n"
           "    print('same' if props(a) == props(b) else 'differ %r %r' % (props(a), props(b)))\n";
    const ToolResult result =
        RunTool({"/usr/bin/python3", folder.Path() + "compare.py", folder.Path() + "list.txt"}, 60000);
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::istringstream lines(result.output);
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ("same", line) << "sample " << i;
    }
}
