// Statistics files as found on disk: damaged names and period files, and the
// totals file of older versions.
#include "foundation/files/file_info.h"
#include "tests/core/statistics_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <utility>

namespace stats_test {
namespace {

using StatisticsFiles = StatisticsFixture;

// Adds up all slots whatever the ring's current index is, so a check holds no matter which slot a
// count landed in.
int32_t Sum(const CSeriesStatistic& series)
{
    return std::accumulate(series.values.begin(), series.values.end(), 0);
}

// Opens and loads the manager with the audit statistics First and Second.
std::pair<CAuditStatistic*, CAuditStatistic*> OpenFirstAndSecond(CStatistics& manager, const std::string& folder)
{
    // Open reads the names file, so a statistic registered afterwards gets its recorded offsets
    // back. Both are registered before Load brings in the saved totals and rings.
    manager.Open(folder.c_str(), "email");
    CStatistic* first = nullptr;
    CStatistic* second = nullptr;
    manager.GetStat(kStatAudit, "First", &first);
    manager.GetStat(kStatAudit, "Second", &second);
    manager.Load();
    // The casts hold because both names are first registered as kStatAudit, and a name keeps the
    // kind it was first given.
    return {static_cast<CAuditStatistic*>(first), static_cast<CAuditStatistic*>(second)};
}

// Overwrites four bytes in the machine's own byte order. Nothing is checked or extended: the
// string must already reach offset + 4.
void PutInt(std::string& bytes, size_t offset, int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

TEST_F(StatisticsFiles, NamesFileLinesAreCheckedBeforeTheirOffsetsAreUsed)
{
    // A counter (kind 0) has one offset, into the totals file; an audit statistic (kind 4) has
    // four: totals, minute, hour and day. Each file begins with a 12-byte header, so offset 4
    // points into the header, while 16 is free until "first" takes it and "overlap" asks for it
    // again.
    folder.Write("stats/emailmeta.dat",
                 "header:0:4\n"
                 "negative:0:-8\n"
                 "far:0:2000000000\n"
                 "short:4:12,12\n"
                 "word:0:x12\n"
                 "first:0:16\n"
                 "overlap:0:16\n"
                 "FIRST:0:20\n"
                 "series:5:24\n"
                 "no fields\r\n"
                 "\n"
                 "ok:4:24,12,12,12\n");
    auto manager = OpenManager();
    const std::string meta = StatsFile("meta.dat");
    EXPECT_EQ(ProblemsText(*manager),
              meta + " line 1: an offset lies outside its file's layout or inside another statistic; the line is ignored\n" +
                  meta + " line 2: an offset lies outside its file's layout or inside another statistic; the line is ignored\n" +
                  meta + " line 3: an offset lies outside its file's layout or inside another statistic; the line is ignored\n" +
                  meta + " line 4: offsets are missing; the line is ignored\n" +
                  meta + " line 5: an offset is not a number; the line is ignored\n" +
                  meta + " line 7: an offset lies outside its file's layout or inside another statistic; the line is ignored\n" +
                  meta + " line 8: the statistic is listed twice; the line is ignored\n");
    EXPECT_EQ(manager->Find("first")->offset, 16);
    EXPECT_EQ(manager->Find("ok")->offset, 24);
    for (const char* refused : {"header", "negative", "far", "short", "word", "overlap", "series", "no fields"})
        EXPECT_EQ(manager->Find(refused), nullptr) << refused;

    // A refused statistic comes back at the end of the layout when its
    // component registers it, and the names file is written anew.
    CStatistic* header = Register(*manager, kStatCounter, "header");
    // The last total in use is that of "ok" at 24, four bytes long, so the next place is 28. Gaps
    // below it, such as 12 or the refused 20, are not filled.
    EXPECT_EQ(header->offset, 28);
    manager->Load();
    manager->Save(0);
    EXPECT_EQ(folder.Read("stats/emailmeta.dat").find("header:0:28\n") != std::string::npos, true);
    EXPECT_EQ(folder.Read("stats/emailmeta.dat").find("overlap"), std::string::npos);
}

TEST_F(StatisticsFiles, DamagedPeriodFilesAreReportedAndMended)
{
    // One way to damage a file: "file" is the ending after "email" (".dat" is the totals file),
    // "damage" edits the bytes in memory, and "check" sees a manager that has loaded the result.
    // The int32 fields of the header are the period at 0, the slot count at 4 and the start time
    // at 8; the first statistic's data begins at 12.
    struct Case {
        const char* what;
        const char* file;
        std::function<void(std::string&)> damage;
        std::string problem;  // after the file's path
        std::function<void(CStatistics&, CAuditStatistic&, CAuditStatistic&)> check;
    } cases[] = {
        {"a header cut short", "min.dat", [](std::string& bytes) { bytes.resize(8); },
         ": only 8 bytes, too few for its header; its data is not used",
         [](CStatistics&, CAuditStatistic& first, CAuditStatistic&) {
             // Each file is judged on its own: the minute ring is lost, but the hour ring still
             // has its count.
             EXPECT_EQ(Sum(first.minute), 0);
             EXPECT_EQ(Sum(first.hour), 5);
         }},
        {"another slot count", "hour.dat", [](std::string& bytes) { PutInt(bytes, 4, 100); },
         ": holds period 3600 with 100 slots where 3600 with 168 belong; its data is not used",
         [](CStatistics&, CAuditStatistic& first, CAuditStatistic& second) {
             // A wrong slot count makes every offset in the file doubtful, so the rings of both
             // statistics stay empty, not just the first one's.
             EXPECT_EQ(Sum(first.hour), 0);
             EXPECT_EQ(Sum(second.hour), 0);
             EXPECT_EQ(Sum(first.day), 5);
         }},
        {"blocks cut off", ".dat", [](std::string& bytes) { bytes.resize(16); },
         ": 16 bytes where its statistics take 20; the missing part reads as zeros",
         [](CStatistics&, CAuditStatistic& first, CAuditStatistic& second) {
             // Cutting at 16 leaves the header and First's total at 12 to 15. Second's total at 16
             // is gone, while its rings lie in other files and keep the 7.
             EXPECT_EQ(first.Get(), 5);
             EXPECT_EQ(second.Get(), 0);
             EXPECT_EQ(Sum(second.minute), 7);
         }},
        {"a slot index outside the ring", "day.dat", [](std::string& bytes) { PutInt(bytes, 12, 999); },
         ": 1 series had a current slot outside their ring; they count on from slot 0",
         [](CStatistics&, CAuditStatistic& first, CAuditStatistic&) {
             // Only the index is replaced; the slot values stay. The next count must then land in
             // slot 0, which is compared with its earlier value because it may already hold
             // something.
             EXPECT_EQ(first.day.current, 0);
             EXPECT_EQ(Sum(first.day), 5);
             const int32_t before = first.day.values[0];
             first.Add(1);
             EXPECT_EQ(first.day.values[0], before + 1);
         }},
        {"a start years ahead", "min.dat", [](std::string& bytes) { PutInt(bytes, 8, 2000000000); },
         ": its current slot starts 226760150 seconds from now; the rings start again now",
         [](CStatistics& manager, CAuditStatistic& first, CAuditStatistic&) {
             // The reported distance is 2000000000 less the reloading clock, 1773239840 + 10,
             // which gives 226760150. The ring restarts at exactly now, not at a five-minute
             // boundary, and keeps its counts.
             EXPECT_EQ(manager.MinuteFile().StartTime(), gNow);
             EXPECT_EQ(Sum(first.minute), 5);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The clock is global and moves on further down, so each case sets it back; the distance
        // expected in the last case depends on it.
        gNow = kWednesday143720;
        // A folder of its own keeps one case's damaged files away from the next.
        TempFolder caseFolder;
        const std::string base = caseFolder.Path("stats/");
        {
            CStatistics manager(TestNow);
            auto [first, second] = OpenFirstAndSecond(manager, base);
            manager.Roll(gNow);
            first->Add(5);
            second->Add(7);
            // The save must be forced: an unforced one leaves the totals file out, and the "blocks
            // cut off" case needs it on disk.
            manager.Save(1);
        }
        const std::string path = base + "email" + test.file;
        std::string bytes = TempFolder::ReadPath(path);
        const size_t goodLength = bytes.size();
        test.damage(bytes);
        caseFolder.Write(std::string("stats/email") + test.file, bytes);

        // Ten seconds on is 14:37:30, still inside the slot that began at 14:35:00, so no ring
        // rolls between saving and loading.
        gNow += 10;
        CStatistics manager(TestNow);
        auto [first, second] = OpenFirstAndSecond(manager, base);
        // The whole text is compared, so a further problem from an undamaged file would fail the
        // case too.
        EXPECT_EQ(ProblemsText(manager), path + test.problem + "\n");
        test.check(manager, *first, *second);

        // The next save writes the file whole again, and it then reads back cleanly.
        manager.Save(1);
        // For the minute file the full length is 12 + 2 * (4 + 4 * 288) = 2324 bytes: the header,
        // then a current index and 288 slots for each statistic.
        EXPECT_EQ(TempFolder::ReadPath(path).size(), goodLength);
        CStatistics again(TestNow);
        again.Open(base.c_str(), "email");
        again.Load();
        EXPECT_EQ(ProblemsText(again), "");
    }
}

TEST_F(StatisticsFiles, FilesTooLargeForStatisticsAreNotRead)
{
    // The files have to exist first, as resize_file does not create them.
    folder.Write("stats/emailmeta.dat", "");
    folder.Write("stats/emailmin.dat", "");
    std::filesystem::resize_file(StatsFile("meta.dat"), 5 * 1024 * 1024);  // sparse: nothing is written
    std::filesystem::resize_file(StatsFile("min.dat"), 65 * 1024 * 1024);
    auto manager = OpenManager();
    CAuditStatistic* emailIn = Audit(*manager, "EmailIn");
    manager->Load();
    EXPECT_EQ(ProblemsText(*manager),
              StatsFile("meta.dat") + ": larger than any names file can be; it is not read\n" + StatsFile("min.dat") +
                  ": larger than any statistics file can be; its data is not used\n");
    // Refusing the file on disk does not stop the ring in memory from counting.
    emailIn->Add(2);
    EXPECT_EQ(emailIn->minute.GetRaw(), 2);
    manager->Save(0);
    // The save replaces the 65 MB file by a normal one: header, current index and 288 slots of the
    // single audit statistic, 1168 bytes.
    EXPECT_EQ(folder.Read("stats/emailmin.dat").size(), 12u + 4 + 4 * 288);
}

TEST_F(StatisticsFiles, TheOldTotalsFileIsImportedWhenNoPeriodFileHoldsData)
{
    // Twelve samples of 6 per hour: two hours of 6 mails each.
    folder.Write("stats/quarn.stats",
                 "[STATISTICS]\n"
                 "EmailIn=500\n"
                 "EmailInPerHour=6,6,6,6,6,6,6,6,6,6,6,6\n"
                 "EmailOutKBytes=77\n");
    // A file just written carries the machine's real time, which has nothing to do with the test's
    // clock.
    ASSERT_EQ(SetFileModifiedTime(folder.Path("stats/quarn.stats").c_str(), gNow), 0);
    auto manager = OpenManager();
    CAuditStatistic* emailIn = Audit(*manager, "EmailIn");
    CStatistic* kbytes = Register(*manager, kStatCounter, "EmailOutKBytes");
    CAuditStatistic* untouched = Audit(*manager, "WebuiRequest");
    manager->Load("quarn");

    EXPECT_EQ(emailIn->Get(), 500);
    EXPECT_EQ(kbytes->Get(), 77);
    EXPECT_EQ(untouched->Get(), 0);
    // Half a mail per five minutes: one in every third slot from the newest.
    EXPECT_EQ(emailIn->minute.current, 287);
    EXPECT_EQ(Sum(emailIn->minute), 8);
    EXPECT_EQ(emailIn->minute.values[287], 1);
    EXPECT_EQ(emailIn->minute.values[280], 1);
    // The two newest hours get 6 each, and the day slot holds their sum, 12.
    EXPECT_EQ(emailIn->hour.values[167], 6);
    EXPECT_EQ(emailIn->hour.values[166], 6);
    EXPECT_EQ(Sum(emailIn->hour), 12);
    EXPECT_EQ(emailIn->day.values[119], 12);
    EXPECT_EQ(Sum(untouched->day), 0);
    // The clock stands at 14:37:20 and the slot began at 14:35:00, 140 seconds earlier.
    EXPECT_EQ(manager->MinuteFile().StartTime(), gNow - 140);
    // Saved at once, totals included; the old file is left as it was.
    EXPECT_EQ(folder.Read("stats/email.dat").size(), 24u);
    EXPECT_TRUE(folder.Exists("stats/emailmin.dat"));
    EXPECT_TRUE(folder.Exists("stats/quarn.stats"));

    // Once period files hold data, the old file is not read again.
    emailIn->Add(1);
    manager->Save(1);
    auto later = OpenManager();
    CStatistic* again = Register(*later, kStatAudit, "EmailIn");
    later->Load("quarn");
    // The saved 500 plus the one added since. The old file still says 500, so reading it again
    // would show here.
    EXPECT_EQ(again->Get(), 501);
}

}  // namespace
}  // namespace stats_test
