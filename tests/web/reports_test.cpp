// The Reports component on an injected clock, in process: its settings read
// through the shipped descriptor, the round-robin publishing, the period
// grid, the expiry sweep, the issue files (checked with python3's zlib) and
// the report tokens.
#include "core/config/config.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_document.h"
#include "foundation/time/date_text.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "web/report_choices.h"
#include "web/reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

time_t reportsNow = 0;
time_t ReportsTestClock()
{
    return reportsNow;
}

// A Thursday, 10:00 UTC.
constexpr int64_t kTen = 1700128800;
constexpr int64_t kDay = 86400;

void WriteReportFile(const std::string& path, const std::string& text, int64_t modified = -1)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (modified >= 0) {
        struct utimbuf times {static_cast<time_t>(modified), static_cast<time_t>(modified)};
        EXPECT_EQ(utime(path.c_str(), &times), 0) << path;
    }
}

std::set<std::string> DataFiles()
{
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it("reports/data", error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

std::string Hex(int64_t time)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(time));
    return text;
}

// A working folder with the report templates, a statistics manager and the
// component configured from a configuration text.
class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inFolder.emplace(folder.Path());
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        WriteReportFile("reports/templates/plain.tmpl",
                        "<report><?TWK_REPORT_NAME?>:<?TWK_REPORT_TIMEUTC?>:<?TWK_STAT_EmailRecv?></report>");
        statistics.GetStat(kStatCounter, "EmailRecv", &received);
        received->Add(42);
        reports.SetStatistics(&statistics);
        reports.RegisterCounters();
        reports.CreateReportList();
        reportsNow = kTen;
    }

    void Configure(const std::string& text)
    {
        ASSERT_EQ(0, config.LoadText(text.c_str()));
        EXPECT_EQ(1, reports.Configure(&config, descriptor.root, 1));
    }

    CReportList& List() { return *reports.GetReportList(); }

    TempFolder folder;
    std::optional<WorkingFolderScope> inFolder;
    CXMLDocument descriptor;
    CConfig config;
    CStatistics statistics{ReportsTestClock};
    CStatistic* received = nullptr;
    CReports reports{ReportsTestClock};
};

TEST(ReportChoices, SecondsOfEachChoice)
{
    const int32_t periods[] = {1800, 3600, 86400, 172800, 604800, 1209600, 2628000, 31536000};
    const int32_t expiries[] = {172800, 604800, 1209600, 2628000, 5256000, 7884000, 15768000, 31536000, 63072000};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(ReportPeriodOfChoice(i), periods[i]) << i;
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(ReportExpiryOfChoice(i), expiries[i]) << i;
    for (int32_t other : {-1, 8, 99})
        EXPECT_EQ(ReportPeriodOfChoice(other), 1800) << other;
    for (int32_t other : {-1, 9, 99})
        EXPECT_EQ(ReportExpiryOfChoice(other), 2592000) << other;
    // A month of the period and of the expiry is 30.4 days; the default expiry 30.
    EXPECT_EQ(ReportPeriodOfChoice(6), ReportExpiryOfChoice(3));
}

// The records end at the first without an enable flag; a record switched
// off or without a uid is skipped; the uid becomes a file name and the
// template name a lower-case path; the expiry not set is 30 days.
TEST_F(ReportsTest, RecordsOfTheSectionBecomeReports)
{
    Configure("[Reports]\n"
              "ReportEnable0=1\nReportUID0=sales.eu/x\nReportName0=Sales & \"EU\"\nReportTemplate0=Plain\n"
              "ReportPeriod0=Monthly\nReportExpiry0=One month\n"
              "ReportEnable1=0\nReportUID1=off\n"
              "ReportEnable2=1\nReportUID2=\n"
              "ReportEnable3=1\nReportUID3=weekly\nReportTemplate3=missing\nReportPeriod3=Weekly\n"
              "ReportUID4=beyond\nReportEnable5=1\nReportUID5=after\n");
    ASSERT_EQ(List().Count(), 2);
    CReport& first = *List().At(0);
    EXPECT_EQ(first.Uid(), "sales_eu_x");
    EXPECT_EQ(first.Name(), "Sales & \"EU\"");
    EXPECT_EQ(first.TemplatePath(), "reports/templates/plain.tmpl");
    EXPECT_TRUE(first.HasTemplate());
    EXPECT_EQ(first.period, 2628000);
    EXPECT_EQ(first.expiry, 2628000);
    CReport& second = *List().At(1);
    EXPECT_EQ(second.Uid(), "weekly");
    EXPECT_FALSE(second.HasTemplate());
    EXPECT_EQ(second.period, 604800);
    EXPECT_EQ(second.expiry, 2592000);

    // A new configuration replaces the reports.
    Configure("[Reports]\nReportEnable0=1\nReportUID0=only\n");
    ASSERT_EQ(List().Count(), 1);
    EXPECT_EQ(List().At(0)->period, 86400);
}

// Two due reports: one call publishes the first, the next the second, the
// third finds none and the cursor is back at the start; a report without a
// template stays due and counts, but writes nothing.
TEST_F(ReportsTest, DueReportsArePublishedOneACallInTurn)
{
    Configure("[Reports]\nReportEnable0=1\nReportUID0=a\nReportTemplate0=plain\n"
              "ReportEnable1=1\nReportUID1=b\nReportTemplate1=plain\n");
    CStatistic* issued = statistics.Find("ReportsIssued");
    ASSERT_NE(issued, nullptr);

    EXPECT_EQ(reports.PublishDue(), 1);
    EXPECT_EQ(DataFiles(), std::set<std::string>{"report_a_" + Hex(kTen) + ".dat"});
    EXPECT_EQ(List().Cursor(), 0);
    EXPECT_EQ(reports.PublishDue(), 1);
    EXPECT_EQ(DataFiles(), (std::set<std::string>{"report_a_" + Hex(kTen) + ".dat", "report_b_" + Hex(kTen) + ".dat"}));
    EXPECT_EQ(List().Cursor(), 1);
    EXPECT_EQ(reports.PublishDue(), 0);
    EXPECT_EQ(List().Cursor(), 0);
    EXPECT_EQ(issued->GetRaw(), 2);

    // A day and a second later both are due again, on the day's grid.
    reportsNow = kTen + kDay + 1;
    EXPECT_EQ(reports.PublishDue(), 1);
    EXPECT_EQ(reports.PublishDue(), 1);
    EXPECT_EQ(reports.PublishDue(), 0);
    EXPECT_EQ(DataFiles().count("report_b_" + Hex(kTen + kDay) + ".dat"), 1u);

    Configure("[Reports]\nReportEnable0=1\nReportUID0=c\nReportTemplate0=none\n");
    EXPECT_EQ(reports.PublishDue(), 1);
    EXPECT_EQ(reports.PublishDue(), 0);
    reportsNow += kDay + 1;
    EXPECT_EQ(reports.PublishDue(), 1);
    EXPECT_EQ(issued->GetRaw(), 6);
    for (const std::string& name : DataFiles())
        EXPECT_NE(name.rfind("report_c_", 0), 0u) << name;
}

// After a restart the last issue comes from the newest issue file's time:
// examined two days and five hours after an issue at 10:00, a daily report
// publishes the issue of 10:00 two days on, not of the current time.
TEST_F(ReportsTest, PeriodGridHoldsAcrossARestart)
{
    WriteReportFile("reports/data/report_daily_" + Hex(kTen) + ".dat", "old", kTen);
    WriteReportFile("reports/data/report_daily_" + Hex(kTen - kDay) + ".dat", "older", kTen - kDay);
    Configure("[Reports]\nReportEnable0=1\nReportUID0=daily\nReportTemplate0=plain\n");
    EXPECT_EQ(List().At(0)->lastIssue, kTen);

    reportsNow = kTen + 2 * kDay + 5 * 3600;
    EXPECT_EQ(reports.PublishDue(), 1);
    EXPECT_EQ(List().At(0)->lastIssue, kTen + 2 * kDay);
    EXPECT_EQ(DataFiles().count("report_daily_" + Hex(kTen + 2 * kDay) + ".dat"), 1u);
    EXPECT_EQ(reports.PublishDue(), 0);
}

// The sweep deletes this report's issues older than the expiry and nothing
// else; its mark (the oldest file kept) skips sweeps until the threshold
// passes it.
TEST_F(ReportsTest, ExpirySweepDeletesOnlyOldIssuesOfItsReport)
{
    Configure("[Reports]\nReportEnable0=1\nReportUID0=a\nReportExpiry0=Two days\n");
    CReport& report = *List().At(0);
    const int64_t now = kTen + 10 * kDay;
    WriteReportFile("reports/data/report_a_1.dat", "", now - 3 * kDay);      // expired
    WriteReportFile("reports/data/REPORT_a_2.dat", "", now - 5 * kDay);      // expired, kind in another case
    WriteReportFile("reports/data/report_a_3.dat", "", now - kDay);          // kept
    WriteReportFile("reports/data/report_a_b_4.dat", "", now - 3 * kDay);    // report a_b's
    WriteReportFile("reports/data/report_ab_5.dat", "", now - 3 * kDay);     // report ab's
    WriteReportFile("reports/data/report_a_xyz.dat", "", now - 3 * kDay);    // not an issue id
    WriteReportFile("reports/data/notes.txt", "", now - 3 * kDay);

    report.ExpireIssues(now);
    EXPECT_EQ(DataFiles(), (std::set<std::string>{"report_a_3.dat", "report_a_b_4.dat", "report_ab_5.dat",
                                                  "report_a_xyz.dat", "notes.txt"}));
    EXPECT_EQ(report.sweepMark, now - kDay);

    // While the threshold stays below the mark nothing is looked at.
    WriteReportFile("reports/data/report_a_6.dat", "", now - 4 * kDay);
    report.ExpireIssues(now + kDay);
    EXPECT_EQ(DataFiles().count("report_a_6.dat"), 1u);
    report.ExpireIssues(now + kDay + 1);
    EXPECT_EQ(DataFiles().count("report_a_6.dat"), 0u);
    EXPECT_EQ(DataFiles().count("report_a_3.dat"), 0u);
}

TEST(ReportIssueNames, IssueIdsOfFileNames)
{
    CReport report("a", "A", "reports/data/");
    const struct {
        const char* file;
        const char* id;
    } cases[] = {
        {"report_a_5f000000.dat", "5f000000"}, {"Report_a_5f.dat", "5f"}, {"report-a_5f", "5f"},
        {"report_A_5f.dat", ""},              {"report_a_5F.dat", ""},   {"report_a_b_5f.dat", ""},
        {"report_a_.dat", ""},                {"report_a", ""},          {"other_a_5f.dat", ""},
        {"report_a_5f.dat.bak", "5f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(report.IssueIdOf(c.file), c.id) << c.file;
}

// An issue file is the compressed string of the rendered text: python3's
// zlib expands the stream after its header to the text the template gives.
TEST_F(ReportsTest, IssueFileHoldsTheRenderedTextCompressed)
{
    Configure("[Reports]\nReportEnable0=1\nReportUID0=z\nReportName0=Traffic\nReportTemplate0=plain\n");
    ASSERT_EQ(reports.PublishDue(), 1);
    const std::string path = "reports/data/report_z_" + Hex(kTen) + ".dat";
    const std::string expected = "<report>Traffic:" + std::to_string(kTen) + ":42</report>";
    const char* script =
        "import sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "assert data[:8] == b'191605D2', data[:8]\n"
        "text = zlib.decompress(data[19:])\n"
        "assert int(data[8:18]) == len(text) and data[18] == 0\n"
        "sys.stdout.write(text.decode())\n";
    ToolResult result = RunTool({"python3", "-c", script, path}, 20000);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, expected);
}

// The report's own tokens, PERIOD with options taking the option whose
// number is the whole period.
TEST_F(ReportsTest, ReportTokensExpand)
{
    WriteReportFile("reports/templates/tokens.tmpl",
                    "<?TWK_REPORT_TIMEUTC?>|<?TWK_REPORT_NAME?>|<?TWK_REPORT_UID?>|<?TWK_REPORT_TEMPLATE?>|"
                    "<?TWK_REPORT_FILENAME?>|<?TWK_REPORT_PERIOD?>|"
                    "<?TWK_REPORT_PERIOD[3600=Hourly,86400=Daily]?>|<?TWK_REPORT_PERIOD[864000=Ten,86400==Daily]?>|"
                    "<?TWK_REPORT_PERIOD[3600=Hourly]?>|<?TWK_REPORT_OTHER?>");
    Configure("[Reports]\nReportEnable0=1\nReportUID0=t.k\nReportName0=Tok\nReportTemplate0=TOKENS\n");
    CStr out;
    ASSERT_EQ(List().At(0)->Render(kTen, out), CReport::kPublished);
    EXPECT_EQ(std::string(out.data, out.length),
              std::to_string(kTen) + "|Tok|t_k|reports/templates/tokens.tmpl|reports/data/report_t_k_" + Hex(kTen) +
                  ".dat|86400|Daily|Daily||<!-- Unknown token: 'TWK_REPORT_OTHER' -->");

    WriteReportFile("reports/templates/dates.tmpl", "<?TWK_REPORT_DATETIME?>|<?TWK_REPORT_DATE?>|<?TWK_REPORT_TIME?>");
    Configure("[Reports]\nReportEnable0=1\nReportUID0=d\nReportTemplate0=dates\n");
    CStr dates;
    ASSERT_EQ(List().At(0)->Render(kTen, dates), CReport::kPublished);
    CStr dateTime;
    CStr date;
    CStr time;
    SetDateTime(dateTime, kTen, 1, 0);
    SetDate(date, kTen, 1);
    SetTime(time, kTen, 1);
    EXPECT_EQ(std::string(dates.data, dates.length),
              std::string(dateTime.data) + "|" + date.data + "|" + time.data);
}

}  // namespace
