#include "foundation/files/file_info.h"
#include "foundation/containers/sz_list.h"
#include "core/statistics/named_counters.h"
#include "core/statistics/stat_period_file.h"
#include "platform/thread.h"
#include "tests/core/statistics_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace stats_test {
namespace {

// Reads the five files a manager wrote with python3's struct module, without
// any of our code: every header, and for each line of the names file the
// statistic's total and, per ring, the newest three slots (current first)
// and the ring's sum.
const char kFileReader[] = R"PY(
import struct, sys
base = sys.argv[1]
def data(ending):
    raw = open(base + ending + '.dat', 'rb').read()
    assert len(raw) % 4 == 0, ending
    return raw
out = []
for ending in ['', 'min', 'hour', 'day']:
    raw = data(ending)
    period, slots, start = struct.unpack_from('<iii', raw, 0)
    out.append('email%s.dat len=%d period=%d slots=%d start=%d' % (ending, len(raw), period, slots, start))
lines = open(base + 'meta.dat', 'rb').read().decode('ascii').split('\n')
assert lines[-1] == ''
for line in sorted(lines[:-1]):
    name, kind, offsets = line.split(':')
    offsets = [int(x) for x in offsets.split(',')]
    total = struct.unpack_from('<i', data(''), offsets[0])[0]
    text = '%s kind=%s offsets=%s total=%d' % (name, kind, offsets, total)
    for ending, offset in zip(['min', 'hour', 'day'], offsets[1:]):
        raw = data(ending)
        slots = struct.unpack_from('<i', raw, 4)[0]
        current = struct.unpack_from('<i', raw, offset)[0]
        values = struct.unpack_from('<%di' % slots, raw, offset + 4)
        text += ' %s=%s/%d' % (ending, [values[(current - k) % slots] for k in range(3)], sum(values))
    out.append(text)
print('\n'.join(out))
)PY";

std::string ReadWithPython(const std::string& base)
{
    return RunTool("python3", {"-I", "-c", kFileReader, base});
}

using StatisticsManager = StatisticsFixture;

TEST_F(StatisticsManager, NamesAreFoundWithoutRegardToCaseAndKeepTheirFirstKind)
{
    auto manager = OpenManager();
    CStatistic* counter = Register(*manager, kStatCounter, "EmailIn");
    EXPECT_EQ(Register(*manager, kStatCounter, "EmailIn"), counter);
    EXPECT_EQ(Register(*manager, kStatAudit, "emailin"), counter);
    EXPECT_EQ(counter->kind, kStatCounter);
    EXPECT_STREQ(counter->name, "emailin");

    // Kinds the manager does not keep, and names its names file could not hold.
    const std::pair<int32_t, const char*> refused[] = {
        {kStatSeries, "Series"}, {7, "Other"}, {kStatCounter, ""}, {kStatCounter, "a:b"}, {kStatAudit, "line\nbreak"}};
    for (auto [kind, name] : refused) {
        CStatistic* stat = counter;
        EXPECT_EQ(manager->GetStat(kind, name, &stat), 0);
        EXPECT_EQ(stat, nullptr) << name;
    }
    EXPECT_EQ(manager->Find("Series"), nullptr);
}

// A component's named counters: each name found once, added to by its
// place; a name the manager refuses, or no manager at all, counts nothing.
TEST_F(StatisticsManager, NamedCountersAddByTheirPlaceInTheList)
{
    static const char* const kNames[] = {"EmailSent", "a:b", "EmailSentKBytes"};
    CNamedCounters unregistered(kNames);
    unregistered.Add(0);  // before Register: nothing, and no crash
    CNamedCounters none(kNames);
    none.Register(nullptr);
    none.Add(0);
    EXPECT_EQ(none.Get(0), nullptr);

    auto manager = OpenManager();
    CNamedCounters counters(kNames);
    counters.Register(manager.get());
    counters.Add(0);
    counters.Add(0);
    counters.Add(1, 5);
    counters.Add(2, 12);
    counters.Add(3);  // past the list: nothing
    EXPECT_EQ(counters.Get(0), manager->Find("EmailSent"));
    EXPECT_EQ(counters.Get(1), nullptr);
    ASSERT_NE(counters.Get(2), nullptr);
    EXPECT_EQ(counters.Get(0)->Get(), 2);
    EXPECT_EQ(counters.Get(2)->Get(), 12);
}

TEST_F(StatisticsManager, CountsSurviveASaveAndAReload)
{
    {
        auto manager = OpenManager();
        CStatistic* emailIn = Audit(*manager, "EmailIn");
        CStatistic* kbytes = Register(*manager, kStatCounter, "EmailOutKBytes");
        CStatistic* requests = Audit(*manager, "WebuiRequest");
        manager->Load();
        manager->Roll(gNow);
        emailIn->Add(3);
        kbytes->Add(9);
        kbytes->Subtract(2);
        requests->Add(2);
        gNow += 600;  // two five-minute slots later
        manager->Roll(gNow);
        emailIn->Add(4);
        manager->Save(1);
    }
    EXPECT_EQ(ReadWithPython(StatsFolder() + "email"),
              "email.dat len=24 period=0 slots=0 start=0\n"
              "emailmin.dat len=2324 period=300 slots=288 start=1773240300\n"
              "emailhour.dat len=1364 period=3600 slots=168 start=1773237600\n"
              "emailday.dat len=980 period=86400 slots=120 start=1773187200\n"
              "emailin kind=4 offsets=[12, 12, 12, 12] total=7 min=[4, 0, 3]/7 hour=[7, 0, 0]/7 day=[7, 0, 0]/7\n"
              "emailoutkbytes kind=0 offsets=[16] total=7\n"
              "webuirequest kind=4 offsets=[20, 1168, 688, 496] total=2 min=[0, 0, 2]/2 hour=[2, 0, 0]/2 "
              "day=[2, 0, 0]/2\n");

    // Registered in another order and with a newcomer: the recorded offsets
    // hold, the newcomer goes to the end, and the rings roll on to now.
    gNow += 400;
    auto manager = OpenManager();
    CAuditStatistic* requests = Audit(*manager, "webuirequest");
    CStatistic* smtpIn = Register(*manager, kStatCounter, "SmtpIn");
    CAuditStatistic* emailIn = Audit(*manager, "EMAILIN");
    CStatistic* kbytes = Register(*manager, kStatCounter, "emailoutkbytes");
    manager->Load();
    EXPECT_EQ(ProblemsText(*manager), "");
    EXPECT_EQ(smtpIn->offset, 24);
    EXPECT_EQ(emailIn->Get(), 7);
    EXPECT_EQ(kbytes->Get(), 7);
    EXPECT_EQ(requests->Get(), 2);
    EXPECT_EQ(manager->MinuteFile().StartTime(), gNow - 240);
    EXPECT_EQ(emailIn->minute.GetRaw(), 0);
    EXPECT_EQ(emailIn->minute.ValueAfterCurrent(-1), 4);
    EXPECT_EQ(emailIn->minute.ValueAfterCurrent(-3), 3);
    EXPECT_EQ(emailIn->hour.GetRaw(), 7);
    EXPECT_EQ(requests->day.GetRaw(), 2);
}

TEST_F(StatisticsManager, CountsMadeBeforeLoadGoOnTopOfTheSavedOnes)
{
    {
        auto manager = OpenManager();
        CStatistic* emailIn = Audit(*manager, "EmailIn");
        CStatistic* kbytes = Register(*manager, kStatCounter, "EmailOutKBytes");
        manager->Load();
        emailIn->Add(3);
        kbytes->Add(9);
        manager->Save(1);
    }
    // Started components count before the manager loads: on a saved total,
    // a saved ring, and a statistic the files do not hold yet. A second Load
    // changes nothing.
    gNow += 300;
    auto manager = OpenManager();
    CAuditStatistic* emailIn = Audit(*manager, "EmailIn");
    CStatistic* kbytes = Register(*manager, kStatCounter, "EmailOutKBytes");
    CStatistic* smtpIn = Register(*manager, kStatCounter, "SmtpIn");
    emailIn->Add(5);
    kbytes->Subtract(2);
    smtpIn->Add(4);
    for (int load = 0; load < 2; ++load) {
        manager->Load();
        EXPECT_EQ(emailIn->Get(), 8);
        EXPECT_EQ(kbytes->Get(), 7);
        EXPECT_EQ(smtpIn->Get(), 4);
        EXPECT_EQ(emailIn->minute.GetRaw(), 5);
        EXPECT_EQ(emailIn->minute.ValueAfterCurrent(-1), 3);
        EXPECT_EQ(emailIn->day.GetRaw(), 8);
    }
}

TEST_F(StatisticsManager, AFreshFolderIsCreatedAndOnlyTheRingsAreSavedUnforced)
{
    auto manager = OpenManager();
    EXPECT_TRUE(IsDirectory(StatsFolder().c_str()));
    CAuditStatistic* emailIn = Audit(*manager, "EmailIn");
    manager->Load();
    // No data and no legacy file: the rings are aligned to boundaries of
    // 1970 and rolled on to now, so what is counted after Load lies in the
    // current slots and the next roll keeps it.
    EXPECT_EQ(manager->MinuteFile().StartTime(), gNow - 140);
    EXPECT_EQ(manager->HourFile().StartTime(), gNow - 37 * 60 - 20);
    EXPECT_EQ(manager->DayFile().StartTime(), kWednesdayMidnight);
    emailIn->Add(5);
    gNow += 300;
    manager->Roll(gNow);
    EXPECT_EQ(emailIn->minute.GetRaw(), 0);
    EXPECT_EQ(emailIn->minute.ValueAfterCurrent(-1), 5);
    CStr values;
    emailIn->day.WriteValues(values);
    std::string dayValues;
    for (int slot = 0; slot < 119; ++slot)
        dayValues += "0,";
    EXPECT_EQ(Text(values), dayValues + "5,");  // oldest first: today's slot is the last
    manager->Save(0);
    for (const char* name : {"stats/emailmin.dat", "stats/emailhour.dat", "stats/emailday.dat", "stats/emailmeta.dat"})
        EXPECT_TRUE(folder.Exists(name)) << name;
    EXPECT_FALSE(folder.Exists("stats/email.dat"));  // totals only forced or after a Set

    emailIn->Set(11);
    manager->Save(0);
    EXPECT_EQ(folder.Read("stats/email.dat").size(), 16u);
}

TEST_F(StatisticsManager, RingsRollByWholePeriodsAndKeepTheRemainder)
{
    auto manager = OpenManager();
    CAuditStatistic* emailIn = Audit(*manager, "EmailIn");
    manager->Load();
    manager->Roll(gNow);
    const time_t minuteStart = manager->MinuteFile().StartTime();
    emailIn->Add(1);

    manager->Roll(minuteStart + 299);  // not a whole period yet
    EXPECT_EQ(manager->MinuteFile().StartTime(), minuteStart);
    emailIn->Add(1);
    EXPECT_EQ(emailIn->minute.GetRaw(), 2);

    manager->Roll(minuteStart + 1000);  // three periods and 100 s
    EXPECT_EQ(manager->MinuteFile().StartTime(), minuteStart + 900);
    EXPECT_EQ(emailIn->minute.GetRaw(), 0);
    EXPECT_EQ(emailIn->minute.ValueAfterCurrent(-3), 2);
    EXPECT_EQ(emailIn->hour.GetRaw(), 2);

    // A ring passed over more often than it has slots is all zeros, and its
    // current slot is where the slot-by-slot roll would have left it.
    const int32_t before = emailIn->minute.current;
    manager->Roll(minuteStart + 900 + 300 * (288 * 3 + 5));
    EXPECT_EQ(emailIn->minute.current, (before + 5) % 288);
    int32_t hourSum = 0;
    for (int32_t value : emailIn->hour.values)
        hourSum += value;
    EXPECT_EQ(hourSum, 2);
    EXPECT_EQ(emailIn->hour.GetRaw(), 0);
    EXPECT_EQ(emailIn->Get(), 2);  // the total never rolls
}

TEST(StatPeriodFile, AlignStartsAtALocalBoundaryAndRollsToNow)
{
    ScopedZone zone("UTC");
    const time_t h14m37s20 = kWednesday143720;
    const time_t h14m59s20 = kWednesday143720 + 22 * 60;
    const time_t saturday235910 = kWednesdayMidnight + 3 * 86400 + 23 * 3600 + 59 * 60 + 10;
    struct Case {
        int32_t period;
        int32_t slots;
        time_t now;
        time_t start;
    } cases[] = {
        {300, 288, h14m37s20, h14m37s20 - 140},       // 14:35:00
        {300, 288, h14m59s20, h14m59s20 - 20},        // minute 59 is not taken off: 14:59:00
        {3600, 168, h14m37s20, h14m37s20 - 2240},     // 14:00:00
        {86400, 120, h14m37s20, kWednesdayMidnight},  // the weekday and hour are taken off
        {86400, 120, saturday235910, saturday235910 - 10},  // Saturday, hour 23 and minute 59 are not
        {0, 0, h14m37s20, h14m37s20},
    };
    for (const Case& test : cases) {
        CStatPeriodFile file(0);
        file.Init("unused", test.slots, test.period, 0);
        file.Align(test.now);
        EXPECT_EQ(file.StartTime(), test.start) << test.period << " at " << test.now;
    }
}

TEST_F(StatisticsManager, WorkersCountWhileTheMainThreadRollsAndSaves)
{
    auto manager = OpenManager();
    CAuditStatistic* emailIn = Audit(*manager, "EmailIn");
    CStatistic* kbytes = Register(*manager, kStatCounter, "EmailOutKBytes");
    manager->Load();
    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<CThread>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.push_back(std::make_unique<CThread>("Counter"));
        workers.back()->StartBody([&](std::stop_token) {
            while (!go)
                std::this_thread::yield();
            for (int n = 0; n < 2000; ++n) {
                emailIn->Add(1);
                kbytes->Add(3);
            }
        });
    }
    go = true;
    time_t now = gNow;
    for (int pass = 0; pass < 20; ++pass) {
        manager->Roll(now += 301);
        manager->Save(pass % 5 == 0);
        CStr xml;
        manager->WriteXML(nullptr, &xml);
    }
    for (std::unique_ptr<CThread>& worker : workers)
        worker->Join();
    EXPECT_EQ(emailIn->Get(), 8000);
    EXPECT_EQ(kbytes->Get(), 24000);
    int32_t daySum = 0;
    for (int32_t value : emailIn->day.values)
        daySum += value;
    EXPECT_EQ(daySum, 8000);
}

}  // namespace
}  // namespace stats_test
