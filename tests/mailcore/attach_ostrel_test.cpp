// The attachment index with the real archive store: the records the
// Attachments process hands over are found by ATTACHQUERYLIST through
// subject words, name, type, size, date, recipient and sender.
#include "archiveclient_store.h"
#include "attach_fixture.h"

#include "host/admin_reply.h"
#include "tests/support/wait_until.h"

namespace {

// "YYYY/MM/DD hh:mm" of a time, URL-encoded.
std::string Day(int64_t seconds)
{
    time_t when = static_cast<time_t>(seconds);
    struct tm utc {};
    // UTC, so the text does not depend on the time zone of the machine running the test.
    gmtime_r(&when, &utc);
    char text[32];
    // The doubled percent sign leaves a literal one, so the blank comes out as %20, as in
    // 2026/12/15%2010:00; seconds are dropped.
    std::strftime(text, sizeof text, "%Y/%m/%d%%20%H:%M", &utc);
    return text;
}

// AttachHarness is no gtest fixture itself, so it can join OstrelStore without a second
// ::testing::Test base. As the later base it is destroyed first: the process goes before the store
// program and the folder.
class AttachOstrelTest : public OstrelStore, public AttachHarness {
protected:
    // ATTACHQUERYLIST with the query items; the reply text.
    std::string Query(const std::string& items)
    {
        AttachRequest request("/?ACTION=ATTACHQUERYLIST&" + items);
        CAdminReply reply;
        EXPECT_EQ(process->Command("ATTACHQUERYLIST", 0, &request.request, &reply), 0) << items;
        return reply.text.data ? std::string(reply.text.data, reply.text.length) : "";
    }
    // Runs the job client until it has nothing left.
    bool RunJobs()
    {
        // The deadline keeps a job that never ends from hanging the test; the result is then
        // false, as work is still left.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (process->JobClient().jobs.HasWork() && std::chrono::steady_clock::now() < until) {
            CSocketSet set;
            process->JobClient().PrepareSelect(&set);
            set.Wait(10);
            process->JobClient().Poll(&set);
        }
        return !process->JobClient().jobs.HasWork();
    }
};

}  // namespace

TEST_F(AttachOstrelTest, StoredAttachmentsAreFoundByEveryCondition)
{
    // The ports are known only after Launch, which may change them, so the configuration below has
    // to follow it.
    Launch();
    ConfigureIn(folder.Path(), "StoreMinSize=1\n", nullptr,
                "Location=remote\nArchiveStoreHost=127.0.0.1\nArchiveStorePort=" + std::to_string(adminPort) +
                    "\nArchiveStoreIndexPort=" + std::to_string(indexPort) +
                    "\nArchiveStoreQueryPort=" + std::to_string(queryPort) +
                    "\nArchiveStorePassword=" + std::string(kPassword) + "\n");
    const int64_t before = time(nullptr);
    auto report = Message(AttachMessageText({{"annual-report.pdf", AttachBytes(20000, 81)}},
                                            "Annual <report> 2026"),
                          "ann@remote.org", {"bob@example.com"}, "report");
    auto photo = Message(AttachMessageText({{"holiday.jpg", AttachBytes(3000, 82), "image/jpeg"}}, "Summer"),
                         "cy@other.org", {"dan@example.com"}, "photo");
    Process(*report);
    Process(*photo);
    ASSERT_TRUE(RunJobs());
    // The store indexes what it took on a thread of its own.
    ASSERT_TRUE(WaitUntil([&] { return Query("type=jpg").find("holiday.jpg") != std::string::npos; }, 30000));

    // Sizes are in KB: 10 to 30 takes in the 20000 bytes of the report and not the 3000 of the
    // photo, and an upper end of 5 does the reverse. The last row gives one condition that fits
    // the report and one that fits the photo, so neither may be found.
    struct Case {
        std::string items;
        bool report;
        bool photo;
    } cases[] = {
        {"sbj=annual%20report", true, false},
        {"sbj=summer", false, true},
        {"name=annual", true, false},
        {"name=holiday.jpg", false, true},
        {"type=pdf", true, false},
        {"ctype=image%2Fjpeg", false, true},
        {"sizemin=10&sizemax=30", true, false},
        {"sizemax=5", false, true},
        {"datemin=" + Day(before - 60) + "&datemax=" + Day(before + 3600), true, true},
        {"datemax=" + Day(before - 86400 * 3), false, false},
        {"rcpt=bob%40example.com", true, false},
        {"sndr=cy%40other.org", false, true},
        {"sbj=annual&type=jpg", false, false},
    };
    // Both names are checked for each query, so a condition that lets too much through fails as
    // well as one that finds too little.
    for (const Case& c : cases) {
        const std::string answer = Query(c.items);
        EXPECT_EQ(answer.find("annual-report.pdf") != std::string::npos, c.report) << c.items << "\n" << answer;
        EXPECT_EQ(answer.find("holiday.jpg") != std::string::npos, c.photo) << c.items << "\n" << answer;
    }
    EXPECT_TRUE(process->Lines().Has("Performing query '/file/@sbj ftcontains {annual,report}'"));
}
