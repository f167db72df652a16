// The REPORT* verbs through the real administration server on a loopback
// port, asked by curl: the application hands them to the Reports component.
// Every answer in XML passes xmllint; issue uids that are not a configured
// report's uid and a hexadecimal id answer 500 and touch no file.
#include "core/config/config.h"
#include "core/statistics/statistic.h"
#include "core/statistics/statistics.h"
#include "core/xml/xml_document.h"
#include "host/service_app.h"
#include "tests/support/core/shipped_descriptor.h"
#include "tests/support/host/loopback_admin_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/working_folder_scope.h"
#include "web/reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

constexpr const char kReportsPassword[] = "Rep-s3cret";
// 10:00 UTC of a Thursday, and a day.
constexpr int64_t kIssueTime = 1700128800;
constexpr int64_t kOneDay = 86400;

// Both the component and the statistics read the time through ReportsAdminClock, so assigning this
// variable moves the clock for the two together. It outlives a test: SetUp leaves it a day and a
// second ahead, and so sets it back before it publishes.
time_t reportsAdminNow = kIssueTime;
time_t ReportsAdminClock()
{
    return reportsAdminNow;
}

// The id of an issue published at time: the seconds in lower-case hexadecimal, as in issue file
// names and issue uids. 1700128800 gives "6555e820". A 64-bit value needs at most 16 digits, so
// the buffer has room to spare.
std::string IdOf(int64_t time)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(time));
    return text;
}

// Every file below the working folder with its content.
std::map<std::string, std::string> FilesBelow(const fs::path& top)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        // Folders are passed over, so a folder added or removed does not show in a comparison of
        // two maps.
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files[entry.path().string()] = text.str();
    }
    return files;
}

// The application with the Reports component and two reports that have
// published three issues, served on a loopback port.
class ReportsAdminTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves the holders below empty; the test body does not run, but TearDown
        // does.
        if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/xmllint", X_OK) != 0)
            GTEST_SKIP() << "curl or xmllint is not installed";
        // Must come before any relative path is used: the templates, the issue files and the
        // tests' own checks are all found from the working folder.
        inFolder.emplace(folder.Path());
        ASSERT_TRUE(LoadShippedDescriptor(descriptor));
        fs::create_directories("reports/templates");
        std::ofstream("reports/templates/plain.tmpl") << "<issue time=\"<?TWK_REPORT_TIMEUTC?>\" "
                                                         "uid=\"<?TWK_REPORT_UID?>\"><?TWK_STAT_EmailRecv?></issue>";

        // The 7 added here is what TWK_STAT_EmailRecv puts into each issue, and so what the
        // fetched issues are compared with.
        statistics.GetStat(kStatCounter, "EmailRecv", &received);
        received->Add(7);
        app = std::make_unique<CServiceApp>(0, "Maker", "maker.example", "Quarn", "Tagline", "1.0", "1");
        reports = new CReports(ReportsAdminClock);
        reports->SetStatistics(&statistics);
        reports->CreateReportList();
        app->AddComponent(reports);
        // The sales report names no period or expiry and gets a day and 30 days (86400 and 2592000
        // seconds). Its name holds an ampersand and quotes so that the answers have something to
        // escape. The uid ops.eu becomes ops_eu, the form that file names and requests use.
        ASSERT_EQ(0, config.LoadText("[Reports]\n"
                                     "ReportEnable0=1\nReportUID0=sales\nReportName0=Sales & \"Q\"\n"
                                     "ReportTemplate0=plain\n"
                                     "ReportEnable1=1\nReportUID1=ops.eu\nReportName1=Ops\nReportTemplate1=plain\n"
                                     "ReportPeriod1=Weekly\nReportExpiry1=Two weeks\n"));
        reports->Configure(&config, descriptor.root, 1);
        reportsAdminNow = kIssueTime;
        // One call publishes at most one report, so two calls are needed for the first issues of
        // both.
        ASSERT_EQ(reports->PublishDue(), 1);
        ASSERT_EQ(reports->PublishDue(), 1);
        // A second past the day makes the daily sales report due again but not the weekly one. Its
        // issue is dated on the period's grid, kIssueTime + kOneDay, without the extra second.
        reportsAdminNow = kIssueTime + kOneDay + 1;
        int published = 0;
        // Only the sum is checked, so it does not matter which of the calls finds the due report.
        for (int call = 0; call < 3; ++call)
            published += reports->PublishDue();
        ASSERT_EQ(published, 1);
        // The files carry their issue times, so the answers do not depend on today.
        for (const auto& [uid, time] : {std::pair<std::string, int64_t>{"sales", kIssueTime},
                                        {"sales", kIssueTime + kOneDay},
                                        {"ops_eu", kIssueTime}}) {
            const std::string path = "reports/data/report_" + uid + "_" + IdOf(time) + ".dat";
            struct utimbuf times {static_cast<time_t>(time), static_cast<time_t>(time)};
            // Also proves that the issue exists under exactly this name: utime fails on a missing
            // file.
            ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
        }

        // Started last, so that the first request already finds all three issues with their final
        // file times.
        admin.emplace(*app, kReportsPassword);
        ASSERT_TRUE(admin->Listening());
    }
    void TearDown() override
    {
        // The server was built on the application and goes first; the application takes the
        // component with it, after which reports points to nothing. Resetting an empty holder does
        // nothing, so this also works after a skipped or failed SetUp.
        admin.reset();
        app.reset();
        inFolder.reset();
    }

    // What curl got for verb with the uid parameter (when given).
    CurlAnswer Ask(const std::string& verb, const std::optional<std::string>& uid = std::nullopt)
    {
        // No uid parameter and an empty one are different requests, and the tests send both.
        if (!uid)
            return admin->Ask(verb);
        return admin->Ask(verb, {{"uid", *uid}});
    }

    // xmllint's complaint about text, empty when it is well-formed.
    std::string NotWellFormed(const std::string& text)
    {
        const std::string path = folder.Path() + "answer.xml";
        // The temporary stream is closed at the end of this statement, so xmllint reads a complete
        // file.
        std::ofstream(path, std::ios::binary) << text;
        ToolResult result = RunTool({"xmllint", "--noout", path}, 20000);
        return result.exitCode == 0 ? std::string() : "xmllint: " + result.output + "\n" + text;
    }

    // Declared first and so destroyed last, after the members that work inside it.
    TempFolder folder;
    std::optional<WorkingFolderScope> inFolder;
    CXMLDocument descriptor;
    CConfig config;
    CStatistics statistics{ReportsAdminClock};
    CStatistic* received = nullptr;
    std::unique_ptr<CServiceApp> app;
    CReports* reports = nullptr;  // owned by the application
    std::optional<LoopbackAdminServer> admin;
};

TEST_F(ReportsAdminTest, ReportsAndIssuesAreListedAndFetched)
{
    const std::string second = IdOf(kIssueTime + kOneDay);
    const std::string first = IdOf(kIssueTime);
    const std::string day = std::to_string(kIssueTime + kOneDay);
    const std::string ten = std::to_string(kIssueTime);
    // Left without its closing bracket: the list ends it with "/>", the single report with ">" and
    // its issues.
    const std::string salesElement = "<report name=\"Sales &amp; &quot;Q&quot;\" uid=\"sales\" lastissue=\"" + day +
                                     "\" issues=\"2\" expiry=\"2592000\" period=\"86400\" "
                                     "template=\"reports/templates/plain.tmpl\"";
    const std::string salesReport = salesElement + ">\r\n\t<issue uid=\"" + first + "\" date=\"" + ten +
                                    "\"/>\r\n\t<issue uid=\"" + second + "\" date=\"" + day +
                                    "\"/>\r\n</report>\r\n";
    // The lower-case verb shows that case does not matter in verbs, and its empty uid lists the
    // issues of all reports. In "ops_eu_6555e820" the report's uid has an underscore itself, so
    // the id is what follows the last one.
    const struct {
        std::string verb;
        std::optional<std::string> uid;
        std::string body;
    } cases[] = {
        {"REPORTLIST", std::nullopt,
         "<reports>\r\n\t" + salesElement +
             "/>\r\n\t<report name=\"Ops\" uid=\"ops_eu\" lastissue=\"" + ten +
             "\" issues=\"1\" expiry=\"1209600\" period=\"604800\" template=\"reports/templates/plain.tmpl\"/>\r\n"
             "</reports>\r\n"},
        {"reportissuelist", std::string(),
         "<issues>\r\n"
         "<issue name=\"Sales &amp; &quot;Q&quot;\" uid=\"sales\" issueuid=\"sales_" + first + "\" date=\"" + ten +
             "\" time=\"" + ten + "\"/>\r\n"
             "<issue name=\"Sales &amp; &quot;Q&quot;\" uid=\"sales\" issueuid=\"sales_" + second + "\" date=\"" +
             day + "\" time=\"" + day + "\"/>\r\n"
             "<issue name=\"Ops\" uid=\"ops_eu\" issueuid=\"ops_eu_" + first + "\" date=\"" + ten + "\" time=\"" +
             ten + "\"/>\r\n</issues>\r\n"},
        {"REPORTISSUELIST", std::string("sales"), salesReport},
        {"REPORTGET", std::string("sales"), salesReport},
        {"REPORTISSUEGET", "sales_" + second, "<issue time=\"" + day + "\" uid=\"sales\">7</issue>"},
        {"REPORTISSUEGET", "ops_eu_" + first, "<issue time=\"" + ten + "\" uid=\"ops_eu\">7</issue>"},
    };
    for (const auto& c : cases) {
        const CurlAnswer answer = Ask(c.verb, c.uid);
        EXPECT_EQ(answer.status, 200) << c.verb;
        EXPECT_EQ(answer.body, c.body) << c.verb;
        EXPECT_EQ(NotWellFormed(answer.body), "") << c.verb;
    }
}

TEST_F(ReportsAdminTest, UnknownVerbsMissingUidsAndUnknownReportsAreRefused)
{
    // An unknown verb or a missing or empty uid answers 501; a uid that is given but matches
    // nothing answers 500. "SALES" fails because report uids are compared with case.
    const struct {
        std::string verb;
        std::optional<std::string> uid;
        int status;
    } cases[] = {
        {"REPORTNONE", std::nullopt, 501},
        {"REPORTNONE", std::string("sales"), 501},
        {"REPORTGET", std::nullopt, 501},
        {"REPORTGET", std::string(), 501},
        {"REPORTISSUEGET", std::string(), 501},
        {"REPORTISSUEDELETE", std::string(), 501},
        {"REPORTGET", std::string("nosuch"), 500},
        {"REPORTGET", std::string("SALES"), 500},
        {"REPORTISSUEGET", "nosuch_" + IdOf(kIssueTime), 500},
        {"REPORTISSUEGET", "sales_" + IdOf(kIssueTime + 1), 500},  // no such issue file
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(c.verb, c.uid).status, c.status) << c.verb << " " << c.uid.value_or("(none)");
}

// The last item's report decides: a_1 deleted and b_2 of an unknown report
// answers 500; a missing file of a known report is no failure.
TEST_F(ReportsAdminTest, DeletingIssuesAnswersForTheLastItem)
{
    const std::string first = "reports/data/report_sales_" + IdOf(kIssueTime) + ".dat";
    const std::string ops = "reports/data/report_ops_eu_" + IdOf(kIssueTime) + ".dat";
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(Ask("REPORTISSUEDELETE", "sales_" + IdOf(kIssueTime) + ",nosuch_2").status, 500);
    EXPECT_FALSE(fs::exists(first));
    // The unknown report comes first and does not stop the rest: the quoted item is still deleted,
    // and sales_1, a valid id without a file, makes the answer 200.
    EXPECT_EQ(Ask("REPORTISSUEDELETE", "nosuch_2,\"ops_eu_" + IdOf(kIssueTime) + "\",sales_1").status, 200);
    EXPECT_FALSE(fs::exists(ops));
    // The issue of the following day is the one left, so the count has followed the deletion from
    // 2 to 1.
    const CurlAnswer listed = Ask("REPORTGET", std::string("sales"));
    EXPECT_NE(listed.body.find("issues=\"1\""), std::string::npos) << listed.body;
}

// An issue id is lower-case hexadecimal and the report one configured:
// anything else answers 500 and no file is read or removed, however the
// parameter is encoded (it is URL-decoded a second time).
TEST_F(ReportsAdminTest, HostileIssueUidsTouchNoFile)
{
    fs::create_directories("reports/data/x");
    std::ofstream("reports/x.dat") << "outside";
    std::ofstream("reports/data/report_sales_x") << "not an issue";
    // Taken after the bait files are written and before the first request; it also holds the three
    // published issues.
    const std::map<std::string, std::string> before = FilesBelow(".");
    // The encoded entry turns into "sales_../x" when decoded once more. The row of ones has 17
    // digits, one more than a 64-bit number can fill. "sales_" has an empty id, and
    // "sales_5F000000" fails only for its capital letter.
    const std::string hostile[] = {
        "../x",          "5f000000/..",    "sales_../x",     "sales_5f000000/..",       "sales_%2e%2e%2fx",
        "sales_5F000000", "sales_",        "sales_x",        "sales_11111111111111111", "sales/../sales_5f",
    };
    for (const std::string& uid : hostile) {
        EXPECT_EQ(Ask("REPORTISSUEGET", uid).status, 500) << uid;
        EXPECT_EQ(Ask("REPORTISSUEDELETE", uid).status, 500) << uid;
    }
    // Names and contents are both compared, so a removed, added or rewritten file would show.
    EXPECT_EQ(FilesBelow("."), before);
}

}  // namespace
