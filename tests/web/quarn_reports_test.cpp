// The built quarn's Reports component: with a report of the shipped daily
// template configured, the main loop publishes its first issue, and the
// administration server, asked by curl, lists it and gives its text.
#include "tests/support/build_paths.h"
#include "tests/support/curl_get.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/quarn_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

// Written to quarn.cfg as the administrator's password and sent again in each query, so the server
// and the test must share this one value.
constexpr const char kQuarnReportsPassword[] = "Rep0rts-Pw";

// The name of the report's first issue file in the data folder (not the
// writer's temporary file), or empty.
std::string FirstIssueFile(const TempFolder& folder)
{
    // With an error code the iterator does not throw while the folder is still absent; the loop is
    // skipped and the empty name tells the poll to go on.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder.Path("reports/data"), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The prefix has 15 characters and the ending 4, so a size above 19 demands at least one
        // character of id: report_traffic_.dat is refused, report_traffic_5.dat taken.
        if (name.rfind("report_traffic_", 0) == 0 && name.size() > 19 && name.compare(name.size() - 4, 4, ".dat") == 0)
            return name;
    }
    return {};
}

TEST(QuarnReports, TheFirstIssueIsPublishedAndServed)
{
    TempFolder folder;
    const int adminPort = FreeLoopbackPort();
    ASSERT_NE(adminPort, 0);
    std::filesystem::create_symlink(QuarnProgram(), folder.Path("quarn"));
    std::filesystem::copy_file(QuarnDescriptorFile(), folder.Path("quarn.cfgml"));
    folder.Write("reports/templates/daily.tmpl", TempFolder::ReadPath(SourcePath("/reports/templates/daily.tmpl")));
    // The UID traffic comes back in the issue's file name, which FirstIssueFile matches, and in
    // the listing checked below, so the three change together.
    folder.Write("quarn.cfg", "[Service]\nPort=" + std::to_string(adminPort) + "\n[Administrator]\nPassword=" +
                                  kQuarnReportsPassword +
                                  "\n[Reports]\nReportEnable0=1\nReportUID0=traffic\nReportName0=Traffic\n"
                                  "ReportTemplate0=Daily\n");
    CChildProcess child;
    ASSERT_EQ(StartQuarnIn(child, folder.Path()), 0);
    // The result is kept, not asserted here, because a failed ASSERT returns at once and would
    // skip the signal and the wait below.
    const bool published = WaitUntil([&] { return !FirstIssueFile(folder).empty(); }, 90000);
    std::string listing;
    std::string issue;
    if (published) {
        const std::string base = "http://127.0.0.1:" + std::to_string(adminPort) + "/";
        // Each query first fetches a token of its own and appends it to the password; -G moves the
        // encoded fields into the address of a GET.
        auto ask = [&](const std::string& verb, const std::string& uid) {
            const std::string token = CurlGet(base + "?ACTION=GETENCRYPT", {"-0"}).body;
            return CurlGet(base, {"-0", "-G", "--data-urlencode", "ACTION=" + verb, "--data-urlencode",
                                  std::string("password=") + kQuarnReportsPassword + token, "--data-urlencode",
                                  "uid=" + uid})
                .body;
        };
        // For report_traffic_5.dat the dot is at 16, so 9 characters from position 7 give
        // traffic_5.
        const std::string file = FirstIssueFile(folder);
        listing = ask("REPORTLIST", "");
        // report_traffic_<id>.dat: the issue uid is traffic_<id>.
        issue = ask("REPORTISSUEGET", file.substr(7, file.find('.') - 7));
    }
    child.Signal(SIGTERM);
    child.Wait(30000, nullptr);
    ASSERT_TRUE(published) << folder.Read(kQuarnLog);
    EXPECT_NE(listing.find("<report name=\"Traffic\" uid=\"traffic\""), std::string::npos) << listing;
    // The period is one day in seconds, the expiry 30 times that.
    EXPECT_NE(listing.find("issues=\"1\" expiry=\"2592000\" period=\"86400\" template=\"reports/templates/daily.tmpl\""),
              std::string::npos)
        << listing;
    EXPECT_EQ(issue.rfind("<html", 0), 0u) << issue;
    EXPECT_NE(issue.find("<title>Traffic - "), std::string::npos) << issue;
    EXPECT_NE(issue.find("Daily traffic report of Tarnwick Quarn"), std::string::npos) << issue;
    EXPECT_NE(folder.Read("logs/Reports.log").find("Publishing issue of report 'Traffic'"), std::string::npos);
}

}  // namespace
