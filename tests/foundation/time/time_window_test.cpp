/*
 * Checks two ways of asking whether an instant falls in a wanted local time: a daily window with a
 * start and an end, and a week of hourly slots loaded from texts such as "Mon9". The instants are
 * built from local clock fields under a ScopedZone, so a mix-up of UTC and local hours shows.
 */
#include "foundation/containers/sz_list.h"
#include "foundation/time/time_window.h"
#include "foundation/time/week_schedule.h"

#include "tests/support/foundation/scoped_zone.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(TimeWindow, ContainsLocalTimesStrictlyInside)
{
    // New York in summer is 4 hours behind UTC: the window is about local hours.
    ScopedZone zone("America/New_York");
    // An end before the start runs over midnight, so 22:00 to 6:00 holds 23:00 and 5:00. Both ends
    // are excluded, except that a window starting at 0:00 includes midnight, and 0 to 0 is the
    // whole day. Two numbers are seconds: 3600 to 7200 holds 1:30, which is 5400.
    struct Case {
        CTimeWindow window;
        int hour, minute, second;
        bool inside;
    } cases[] = {
        {{9, 0, 17, 0}, 9, 0, 1, true},      {{9, 0, 17, 0}, 16, 59, 59, true},
        {{9, 0, 17, 0}, 9, 0, 0, false},     {{9, 0, 17, 0}, 17, 0, 0, false},
        {{9, 0, 17, 0}, 3, 0, 0, false},     {{9, 0, 17, 0}, 13, 0, 0, true},
        {{22, 0, 6, 0}, 23, 0, 0, true},     {{22, 0, 6, 0}, 5, 0, 0, true},
        {{22, 0, 6, 0}, 12, 0, 0, false},    {{22, 0, 6, 0}, 22, 0, 0, false},
        {{22, 0, 6, 0}, 6, 0, 0, false},     {{0, 0}, 12, 0, 0, true},
        {{0, 0}, 0, 0, 0, true},             {{0, 0, 6, 0}, 0, 0, 0, true},
        {{0, 0, 6, 0}, 6, 30, 0, false},     {{20, 0, 0, 0}, 23, 59, 59, true},
        {{20, 0, 0, 0}, 0, 30, 0, false},    {{8, 30, 15, 17, 45, 30}, 8, 30, 16, true},
        {{8, 30, 15, 17, 45, 30}, 17, 45, 30, false}, {{3600, 7200}, 1, 30, 0, true},
    };
    for (const Case& c : cases) {
        int64_t time = LocalSeconds(2003, 6, 17, c.hour, c.minute, c.second);
        EXPECT_EQ(c.window.Contains(time), c.inside) << c.window.start << "-" << c.window.end << " at " << c.hour
                                                     << ":" << c.minute << ":" << c.second;
    }
}

CSZList* ListOf(std::initializer_list<const char*> texts)
{
    auto* list = new CSZList();
    for (const char* text : texts)
        list->AddCopy(text);
    return list;
}

TEST(WeekSchedule, LoadsDayHourTextsAndMatchesLocalHours)
{
    ScopedZone zone("Europe/London");
    CWeekSchedule schedule;
    // Four texts are usable: a day without an hour means hour 0, and a blank before the hour is
    // allowed. The others are skipped without making Load fail.
    CSZList* list = ListOf({"Mon9", "tue10", "FRI", "Sat 7", "Mon-1", "Mon24", "Xyz5", "Su", "Sun99999999999999999999"});
    EXPECT_EQ(schedule.Load(&list, 1), 1);
    // Load clears the caller's pointer, so the list must not be used afterwards.
    EXPECT_EQ(list, nullptr);

    // 2003-06-16 was a Monday; walk the whole week hour by hour.
    int set = 0;
    for (int day = 0; day < 7; day++) {
        for (int hour = 0; hour < 24; hour++) {
            int64_t time = LocalSeconds(2003, 6, 16 + day, hour, 30);
            bool expected = (day == 0 && hour == 9) || (day == 1 && hour == 10) || (day == 4 && hour == 0) ||
                            (day == 5 && hour == 7);
            EXPECT_EQ(schedule.Matches(1, time), expected) << "day " << day << " hour " << hour;
            set += schedule.Matches(1, time);
        }
    }
    EXPECT_EQ(set, 4);
    // A slot matches only the value it was loaded with, here 1.
    EXPECT_FALSE(schedule.Matches(2, LocalSeconds(2003, 6, 16, 9, 0)));

    // Loading again starts from an empty week.
    list = ListOf({"Wed23"});
    schedule.Load(&list, 7);
    EXPECT_FALSE(schedule.Matches(1, LocalSeconds(2003, 6, 16, 9, 0)));
    EXPECT_TRUE(schedule.Matches(7, LocalSeconds(2003, 6, 18, 23, 59)));
    // Slots run from Sunday, unlike the loop above: Wednesday is day 3, so 23:00 is slot 3 * 24 +
    // 23 = 95.
    EXPECT_EQ(schedule.slots[3 * 24 + 23], 7);
}

TEST(WeekSchedule, NullListClearsAndNowIsTheDefaultTime)
{
    CWeekSchedule schedule;
    for (int32_t& slot : schedule.slots)
        slot = 5;
    CSZList* none = nullptr;
    EXPECT_EQ(schedule.Load(&none, 1), 1);
    EXPECT_EQ(schedule.Load(nullptr, 1), 1);
    for (int32_t slot : schedule.slots)
        EXPECT_EQ(slot, 0);

    for (int32_t& slot : schedule.slots)
        slot = 3;
    // With all slots equal, the answer does not depend on the hour at which the test runs.
    EXPECT_TRUE(schedule.Matches(3, 0));
    EXPECT_TRUE(schedule.Matches(3, -1));
}

}  // namespace
