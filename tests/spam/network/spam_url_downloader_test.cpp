// The spam blocker's page downloader: the choice of links, the disk cache
// names, the fetch states against nginx on loopback (reached through jobs
// allowed any target), the guard of the shipped jobs, and cache trimming.
#include "spam/network/spam_url_downloader.h"

#include "net/domain_list.h"
#include "spam/spam_blocker.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/spam/url_pages.h"
#include "tests/support/net/scripted_lookup.h"
#include "tests/support/net/job_client_run.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The downloader takes its clock as a plain function, so the time lives in a variable that all
// tests here share. A test that depends on the starting time sets it again first.
time_t urlNow = 2000000000;
time_t URLClock()
{
    return urlNow;
}

TEST(SpamURLSelection, OnlyShortSiteLinksOfUnknownHostsAreKept)
{
    struct Case {
        const char* what;
        std::vector<std::string> links;
        std::vector<std::string> kept;
    } const cases[] = {
        {"site roots kept, cut at the query",
         {"http://spam.test/", "spam2.test/", "https://spam3.test/index.htm?x=1"},
         {"http://spam.test/", "spam2.test/"}},
        {"a page, a query after the root, no slash",
         {"spam.test/page", "spam.test/?id=1", "spam.test", "spam.test/a/b"},
         {}},
        {"cid, fragment and well-known hosts dropped",
         {"cid:part1@x", "#top", "http://www.google.com/", "white.test/", "spam.test/"},
         {"spam.test/"}},
        {"case variants kept once", {"http://Spam.test/", "HTTP://SPAM.TEST/", "http://spam.test/"}, {"http://Spam.test/"}},
        {"short pages of the list archive",
         {"http://www.mail-archive.com/list/msg01.html"},
         {"http://www.mail-archive.com/list/msg01.html"}},
        {"links after the eleventh are not examined",
         {"a.test/", "b.test/", "c.test/", "d.test/", "e.test/", "f.test/", "g.test/", "h.test/", "i.test/",
          "j.test/", "k.test/", "l.test/"},
         {"a.test/", "b.test/", "c.test/", "d.test/", "e.test/", "f.test/", "g.test/", "h.test/", "i.test/",
          "j.test/", "k.test/"}},
    };
    const CDomainList wellKnown;
    // The entry is in upper case while the link says "white.test/", so the comparison has to
    // ignore case.
    const std::vector<std::string> white = {"WHITE.test"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SelectURLs filters the vector in place, so it gets a copy and the case table stays
        // unchanged.
        std::vector<std::string> links = c.links;
        CSpamURLDownloader::SelectURLs(links, &white, &wellKnown);
        EXPECT_EQ(links, c.kept);
    }
}

TEST(SpamURLSelection, CacheFilesAreNamedByTheDigestOfTheTrimmedURL)
{
    TempFolder work;
    CSpamURLDownloader downloader(work.Path("cache/"), URLClock);
    const std::string name = downloader.GetCacheFileName(" http://spam.test/\r\n");
    // Leading blanks and trailing line ends do not count, so one link written in two ways shares
    // one cache file.
    EXPECT_EQ(name, downloader.GetCacheFileName("http://spam.test/"));
    EXPECT_NE(name, downloader.GetCacheFileName("http://spam.test/x"));
    const std::string file = name.substr(work.Path("cache/").size());
    EXPECT_EQ(file.size(), 64u + 4) << file;
    // The name is 64 lower-case hex digits plus a four-character extension. The first character
    // outside the hex set must therefore be at index 64, where the extension begins.
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef"), 64u) << file;
    // A long URL makes a flat name too.
    EXPECT_EQ(downloader.GetCacheFileName(std::string(300, 'a')).find('/', work.Path("cache/").size()),
              std::string::npos);
}

class SpamURLFetch : public ::testing::Test {
protected:
    URLPages* pages = SharedURLPages();
    TempFolder work;

    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, which is why Link can use pages
        // without a null check.
        if (!pages)
            GTEST_SKIP() << "nginx is not installed or did not start (Debian package nginx)";
    }
    std::string Link(const std::string& path) const
    {
        return "127.0.0.1:" + std::to_string(pages->port) + path;
    }
    // Fetches url until it is no longer pending.
    static int FetchUntilDone(CSpamURLDownloader& downloader, const std::string& url, const std::string*& content)
    {
        // The first call queues a job for a new link, and the second, after the job client has
        // run, picks up the outcome. If the job has not finished by then, the pending state is
        // returned and the caller's assertion fails.
        int result = downloader.Fetch(url, content);
        if (result == kURLPending) {
            RunJobClient(downloader, 15000);
            result = downloader.Fetch(url, content);
        }
        return result;
    }
};

TEST_F(SpamURLFetch, PagesAreCachedInMemoryAndOnDisk)
{
    struct Case {
        std::string url;
        int result;
        std::string content;
    } const cases[] = {
        {Link("/page.htm"), kURLFetched, "<html>spam page</html>"},
        {Link("/empty.htm"), kURLEmptyPage, ""},
        {Link("/long.htm"), kURLFetched, std::string(8192, 'x')},
        {"http://" + Link("/page.htm?again"), kURLFetched, "<html>spam page</html>"},
        {"127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", kURLFailed, ""},
        {"https://" + Link("/page.htm"), kURLFailed, ""},
        {"http://bad host/", kURLNotQueued, ""},
        {"http://[::1]/", kURLNotQueued, ""},
    };
    CSpamURLDownloader downloader(work.Path("cache/"), URLClock);
    // With the default policy these loopback links would be refused, as the next test shows.
    downloader.jobPolicy = kDownloadConfigured;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string* content = nullptr;
        // A URL that cannot become a job is answered at once, so it has no pending state to check.
        if (c.result != kURLNotQueued)
            ASSERT_EQ(downloader.Fetch(c.url, content), kURLPending) << "a new link waits for its job";
        ASSERT_EQ(FetchUntilDone(downloader, c.url, content), c.result);
        if (c.result == kURLFetched)
            EXPECT_EQ(*content, c.content);
    }
    // Of the eight cases two are never queued. The other six leave an entry, including the two
    // that failed.
    EXPECT_EQ(downloader.EntryCount(), 6u) << "a URL that makes no job leaves no entry";

    // A second downloader reads the page from the disk cache without a job.
    CSpamURLDownloader later(work.Path("cache/"), URLClock);
    const std::string* content = nullptr;
    // The first downloader still exists here, so its pages must reach the disk when they are
    // fetched and not only on destruction.
    EXPECT_EQ(later.Fetch(Link("/page.htm"), content), kURLFetched);
    EXPECT_EQ(*content, "<html>spam page</html>");
    EXPECT_EQ(later.Fetch(Link("/long.htm"), content), kURLFetched);
    EXPECT_EQ(content->size(), 8192u);
    // An empty page is remembered on disk as well and is told apart from a page that was never
    // fetched.
    EXPECT_EQ(later.Fetch(Link("/empty.htm"), content), kURLEmptyPage);
    // No work is queued, which proves that all three answers came without a job.
    EXPECT_FALSE(later.jobs.HasWork());
}

TEST_F(SpamURLFetch, ShippedJobsReachOnlyPublicAddressesOnTheWebPorts)
{
    CSpamURLDownloader shipped(work.Path("cache/"), URLClock);
    EXPECT_EQ(shipped.jobPolicy, kDownloadFromOutside);
    ScriptedLookup lookup;
    InstalledLookup installed(&lookup);
    // Fetch reports every refusal as kURLFailed. Keeping one finished job in the history lets the
    // test read the exact error.
    shipped.jobs.keepHistory = 1;
    struct Case {
        const char* address;
        std::string url;
        int error;
    } const cases[] = {
        {"127.0.0.1", "http://127.0.0.1/", kTargetAddressRefused},
        {"10.0.0.1", "http://10.0.0.1/", kTargetAddressRefused},
        {"93.184.216.34", "http://93.184.216.34:8080/", kTargetPortRefused},
        {"127.0.0.1", Link("/page.htm"), kTargetPortRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The scripted lookup is given the address in the link, so the outcome does not depend on
        // a real resolver.
        inet_pton(AF_INET, c.address, &lookup.address);
        const std::string* content = nullptr;
        ASSERT_EQ(FetchUntilDone(shipped, c.url, content), kURLFailed);
        ASSERT_NE(shipped.jobs.history.head, nullptr);
        EXPECT_EQ(shipped.jobs.history.head->error, c.error);
        // Clearing the history makes the head in the next round belong to that round's job.
        shipped.jobs.ClearHistory();
    }
}

TEST(SpamURLCache, TrimmingEvictsTheOldestFinishedEntriesAndCleansTheDisk)
{
    TempFolder work;
    // Other tests share this clock, so it is set to a known start.
    urlNow = 2000000000;
    CSpamURLDownloader downloader(work.Path("cache/"), URLClock);
    const std::string stale = work.Write("cache/stale.tmp", "old page");
    // The file is dated 30 days back by the file system's clock, not by urlNow, which only drives
    // the ages of the entries in memory.
    std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    const std::string fresh = work.Write("cache/fresh.tmp", "new page");
    const std::string* content = nullptr;
    for (int day = 0; day < 4; ++day) {
        const std::string url = "site" + std::to_string(day) + ".test/";
        // GetCacheFileName returns a full path while Write expects one relative to the temporary
        // folder, so the root is cut off. With the file in place, Fetch is served from disk at
        // once and needs no server.
        work.Write(downloader.GetCacheFileName(url).substr(work.Path("").size()), std::string(1000, 'p'));
        // Moving the clock before each fetch gives the four entries last uses one, two, three and
        // four days after the start.
        urlNow += 86400;
        ASSERT_EQ(downloader.Fetch(url, content), kURLFetched);
    }
    EXPECT_EQ(downloader.EntryCount(), 4u);
    CStr report;
    // Each entry counts its 11-character URL, its 1000-byte page and a fixed 24 bytes, which makes
    // 1035, and four of them make 4140.
    EXPECT_EQ(downloader.MemoryReport(report), 4 * (11 + 1000 + 24));
    EXPECT_STREQ(report.data, "<item name=\"urldownloader\" bytes=\"4140\" count=\"4\" cachesize=\"4140\" "
                              "cachmax=\"25165824\" downloaded=\"0\"/>")
        << "pages read from the disk cache are not counted as downloaded";
    // A limit of 4139, one byte below the current size, is enough to make the trim evict.
    downloader.cacheMax = downloader.cacheBytes - 1;
    // The disk is cleaned once enough has been downloaded. A threshold of 0 and one downloaded
    // byte make that due now, and the counter returns to 0 afterwards.
    downloader.cleanupAfterBytes = 0;
    downloader.downloaded = 1;
    downloader.TrimCache();
    // The last uses run from day 1 to day 4, so the midpoint is day 2.5. Days 1 and 2 go, and 2070
    // bytes remain, well below the limit.
    EXPECT_EQ(downloader.EntryCount(), 2u) << "the two used before the midpoint go";
    EXPECT_LE(downloader.cacheBytes, downloader.cacheMax);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_EQ(downloader.downloaded, 0);
}

using SpamURLDownloaderPart = SpamBlockerTest;

TEST_F(SpamURLDownloaderPart, TheDownloaderFollowsItsSwitchAndIsServedByTheNetworkPass)
{
    // The maker has to be in place before Start, since the blocker builds its parts from it.
    makers.urlDownloader = MakeSpamURLDownloader;
    CSpamBlocker& blocker = *Start("SpamURLDownload=1\nSpamURLDownloadCache=2\nSpamURLDownloadExpiry=3\n");
    CSpamURLDownloader* downloader = blocker.GetCheckParts().features.URLDownloader();
    ASSERT_NE(downloader, nullptr);
    // The cache setting is in units of 1048576 bytes and the expiry in days, so 2 becomes 2097152
    // bytes and 3 becomes 259200 seconds.
    EXPECT_EQ(downloader->cacheMax, 2 * 1048576LL);
    EXPECT_EQ(downloader->expirySeconds, 3 * 86400LL);
    EXPECT_EQ(downloader->jobPolicy, kDownloadFromOutside) << "shipped jobs stay confined";
    CStr report;
    blocker.GetMemoryUsage(report);
    // The downloader's item is one part of the blocker's whole report, so it is searched for
    // instead of compared with the full text.
    EXPECT_NE(std::string(report.data).find("<item name=\"urldownloader\" bytes=\"0\" count=\"0\" cachesize=\"0\" "
                                            "cachmax=\"2097152\" downloaded=\"0\"/>"),
              std::string::npos)
        << report.data;
    ASSERT_NE(blocker.MultiplexerOwner(), nullptr);
    EXPECT_EQ(blocker.MultiplexerOwner()->Multiplexers(), std::vector<CMultiplexer*>{downloader});

    // The same blocker takes the new settings. From here the downloader is asked for again, and
    // the pointer obtained earlier is no longer used.
    Reconfigure(blocker, "SpamURLDownload=0\n");
    EXPECT_EQ(blocker.GetCheckParts().features.URLDownloader(), nullptr);
    // The owner itself remains after the switch is off, but it has nothing left for the network
    // pass to serve.
    EXPECT_TRUE(blocker.MultiplexerOwner()->Multiplexers().empty());
}

}  // namespace
