// The spam blocker's ready operation: which messages wait for their links'
// lookups and downloads, the meta values that say what is pending and
// shrink as answers come (dnsmasq serving a block-list zone, nginx the
// linked pages, a listener that never answers one of them), and the end
// of the wait after 300 seconds.
#include "message/store_email.h"
#include "net/dnsbl_list.h"
#include "net/dnsbl_result.h"
#include "net/server_socket.h"
#include "spam/checks/message_links.h"
#include "spam/spam_blocker.h"
#include "spam/spam_entry_check.h"
#include "spam/network/spam_url_downloader.h"
#include "tests/spam/spam_blocker_fixture.h"
#include "tests/spam/url_pages.h"
#include "tests/support/net/dnsbl_zones.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/scripted_lookup.h"
#include "tests/support/wait_until.h"
#include "tests/support/temp_folder.h"
#include "users/user_database.h"
#include "users/user_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A host lookup that keeps the names in pending unanswered and gives every
// other name 192.0.2.50.
class PendingNames : public CHostLookup {
public:
    // Read afresh on each lookup, so a test that takes a name out makes the next lookup of that
    // name succeed.
    std::set<std::string> pending;

    // The address is filled in for a pending name too; only the result, -3 against 0, tells the
    // blocker that the name is still being resolved.
    int GetHostByName(const char* name, int port, sockaddr_in* out, int) override
    {
        out->sin_family = AF_INET;
        out->sin_port = htons(static_cast<uint16_t>(port));
        out->sin_addr.s_addr = htonl(0xC0000232);
        return pending.count(name) ? -3 : 0;
    }
};

// The meta value name of email, "<none>" without it.
std::string MetaOf(const CEmail& email, const char* name)
{
    // A std::string cannot be built from a null pointer, so an absent value gets a text of its
    // own. An empty value stays "", which keeps "nothing pending" apart from "never recorded".
    const char* value = email.metaValues.Get(name);
    return value ? value : "<none>";
}

// Gives each test a message builder, a step that drives the downloads by hand, and a listener
// whose page never arrives, so that a download can be held pending as long as a test needs.
class SpamURLReadyTest : public SpamBlockerTest {
protected:
    // A message from sender (and From) to recipient whose plain text is body.
    static std::unique_ptr<CStoreEmail> Message(const std::string& sender, const std::string& recipient,
                                                const std::string& body)
    {
        auto email = std::make_unique<CStoreEmail>();
        // The sender stands both in the From header and in the envelope; a test can empty the
        // envelope one and still have an address in the message.
        AttachRaw(*email, "From: " + sender + "\r\nTo: " + recipient + "\r\nSubject: links\r\n\r\n" + body + "\r\n");
        email->SetSender(sender.c_str());
        email->envelope.AddRecipient(recipient.c_str());
        email->SetModified(0);
        return email;
    }
    // One pass of the downloader's connections, as the main loop's network pass.
    static void ServeDownloads(CSpamURLDownloader& downloader)
    {
        // One set goes through all three steps, and their order matters: the downloader enters its
        // sockets, the wait finds which are ready, and the poll acts on those. The wait is short
        // because callers repeat the pass.
        CSocketSet set;
        downloader.PrepareSelect(&set);
        set.Wait(10);
        downloader.Poll(&set);
    }

    // Must stay declared before silentPort, whose initializer listens on it: members are built in
    // the order of their declaration.
    CServerSocket silent;  // accepts no connection: a download from it never ends
    const int silentPort = ListenLoopback(silent);
};

TEST_F(SpamURLReadyTest, AllowedSendersAndMailNotFromOutsideAreReadyAtOnce)
{
    // Set before Start so that the blocker comes up with a downloader, which the assertion below
    // confirms. Without one no URLs value is written and the waiting rows of the table would fail.
    makers.urlDownloader = MakeSpamURLDownloader;
    CSpamBlocker& blocker = *Start("SpamURLDownload=1\nAllowUnauthenticated=1\nAllowedFrom=friend@partner.example\n");
    ASSERT_NE(blocker.GetCheckParts().features.URLDownloader(), nullptr);
    blocker.GetCheckParts().features.URLDownloader()->jobPolicy = kDownloadConfigured;
    // The link leads to the silent listener, so its download cannot finish during the test and
    // turn a 0 into a 1.
    const std::string body = "see http://127.0.0.1:" + std::to_string(silentPort) + "/ now";
    struct Case {
        const char* what;
        const char* sender;
        const char* recipient;
        int ready;
    } const cases[] = {
        {"inbound mail waits for its download", "x@outside.example", "u@local.org", 0},
        {"relayed mail waits too", "x@outside.example", "u@far.example", 0},
        {"an allowed sender", "friend@partner.example", "u@local.org", 1},
        {"outbound mail", "x@local.org", "u@outside.example", 1},
        {"internal mail", "x@local.org", "u@other.local", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CStoreEmail> email = Message(c.sender, c.recipient, body);
        EXPECT_EQ(blocker.ReadyForEmail(email.get()), c.ready);
        EXPECT_EQ(MetaOf(*email, "URLs"), c.ready ? "<none>" : "127.0.0.1:" + std::to_string(silentPort) + "/");
    }
    // An allowed From address counts when there is no envelope sender.
    std::unique_ptr<CStoreEmail> fromOnly = Message("friend@partner.example", "u@local.org", body);
    // Empties the envelope sender only; the From header written by Message keeps the allowed
    // address.
    fromOnly->SetSender("");
    EXPECT_EQ(blocker.ReadyForEmail(fromOnly.get()), 1);
    EXPECT_EQ(MetaOf(*fromOnly, "URLs"), "<none>");
}

// The ready operation may be asked many times about one message, so it must only look at the
// allowed list. Counting the message's routes is left to the entry check, which is called here
// directly.
TEST_F(SpamURLReadyTest, AskingAboutAnAllowedSenderLeavesTheRouteCountsToTheCheck)
{
    // Declared before the database, so that it is destroyed after it and the folder outlives the
    // open files.
    TempFolder userFolder;
    CUserDatabase users;
    ASSERT_EQ(users.Open(userFolder.Path().c_str(), "users"), 0);
    CSpamBlocker& blocker = *Start("AllowUnauthenticated=1\nAllowedFrom=friend@partner.example\n", &users);
    CStoreEmail email;
    // The Cc address is not an envelope recipient, so a route to it can only come from reading the
    // message's headers.
    AttachRaw(email, "From: friend@partner.example\r\nTo: u@local.org\r\nCc: other@third.example\r\n"
                     "Subject: x\r\n\r\nhello\r\n");
    email.SetSender("friend@partner.example");
    email.envelope.AddRecipient("u@local.org");
    EXPECT_EQ(blocker.ReadyForEmail(&email), 1);
    EXPECT_EQ(blocker.ReadyForEmail(&email), 1);
    // Two calls have been made by now, and neither may have left a route.
    EXPECT_FALSE(users.Routes().HasRoute(nullptr, "other@third.example"));
    bool automatic = false;
    int index = -1;
    EXPECT_EQ(
        CSpamEntryCheck(blocker.GetCheckParts()).CheckAutoWhitelist(email, "friend@partner.example", automatic, index),
        1);
    EXPECT_TRUE(users.Routes().HasRoute(nullptr, "other@third.example")) << "the check counts the route";
}

// Follows one message through the whole wait: the first call records what is pending, repeated
// calls shrink the lists, and the clock then ends the wait although one page never came.
TEST_F(SpamURLReadyTest, LookupsAndDownloadsShrinkAsTheirAnswersComeAndTheWaitEndsAfter300Seconds)
{
    URLPages* pages = SharedURLPages();
    int dnsPort = 0;
    std::string error;
    std::unique_ptr<ServerProcess> dns = StartBlockListServer(dnsPort, error);
    if (!pages || !dns)
        GTEST_SKIP() << "nginx or dnsmasq missing or not started: " << error;
    makers.urlDownloader = MakeSpamURLDownloader;
    CSpamBlocker& blocker = *Start("SpamURLDownload=1\nDNSURLBlock=dbl.test\n");
    CDNSBlockList* blockList = blocker.GetCheckParts().lists.URLBlockList();
    CSpamURLDownloader* downloader = blocker.GetCheckParts().features.URLDownloader();
    ASSERT_NE(blockList, nullptr);
    ASSERT_NE(downloader, nullptr);
    // Sends the lookups to the server started above, on the port it reported, in place of the
    // system's resolvers.
    blockList->SetServers({"127.0.0.1"}, dnsPort);
    downloader->jobPolicy = kDownloadConfigured;
    // The block list knows spammer.test already: its lookup is answered at once.
    CDNSBlockZone* zone = nullptr;
    // Without this head start, whether spammer.test shows up in URLLookups would depend on how
    // fast the server answers.
    ASSERT_TRUE(WaitUntil([&] { return blockList->LookupName("spammer.test", &zone, 80, 0) != kBlockWaiting; }));

    const std::string served = "127.0.0.1:" + std::to_string(pages->port) + "/";
    const std::string hanging = "127.0.0.1:" + std::to_string(silentPort) + "/";
    std::unique_ptr<CStoreEmail> email =
        Message("x@outside.example", "u@local.org",
                "http://spammer.test/offer http://www.clean-host.test/a/b http://" + served + " http://" + hanging +
                    " http://" + served + "?id=1");
    EXPECT_EQ(blocker.ReadyForEmail(email.get()), 0);
    EXPECT_EQ(MetaOf(*email, "URLHosts"), "spammer.test,www.clean-host.test,127.0.0.1");
    const std::string chosen = JoinAtComma(served < hanging ? std::vector{served, hanging} : std::vector{hanging, served});
    EXPECT_EQ(MetaOf(*email, "URLs"), chosen) << "site roots only, each once";
    // spammer.test is missing because its answer was already known at the first call.
    EXPECT_EQ(MetaOf(*email, "URLLookups"), "www.clean-host.test,127.0.0.1");
    EXPECT_EQ(MetaOf(*email, "URLDownloads"), chosen);
    // The start is kept on the message itself, and the end of the wait below is measured from it.
    EXPECT_EQ(MetaOf(*email, "URLLookupStart"), std::to_string(testNow));

    // Each later call asks only for what is still pending, and the lists
    // only ever lose entries, until the hanging page alone is left.
    std::vector<std::string> lookups = SplitAtComma(email->metaValues.Get("URLLookups"));
    std::vector<std::string> downloads = SplitAtComma(email->metaValues.Get("URLDownloads"));
    bool shrinking = true;
    // True when each entry of now stood exactly once in before. Since before is replaced after
    // every pass, an entry that was dropped and comes back fails as well as a new one. An empty
    // now passes.
    auto within = [](const std::vector<std::string>& now, const std::vector<std::string>& before) {
        return std::all_of(now.begin(), now.end(),
                           [&](const std::string& item) { return std::ranges::count(before, item) == 1; });
    };
    ASSERT_TRUE(WaitUntil([&] {
        // Nothing else in this test moves the downloads on, so each pass has to serve them before
        // it asks again.
        ServeDownloads(*downloader);
        EXPECT_EQ(blocker.ReadyForEmail(email.get()), 0);
        const std::vector<std::string> nowLookups = SplitAtComma(email->metaValues.Get("URLLookups"));
        const std::vector<std::string> nowDownloads = SplitAtComma(email->metaValues.Get("URLDownloads"));
        // Once false it stays false, so a list that grew in any pass is still reported after the
        // loop.
        shrinking = shrinking && within(nowLookups, lookups) && within(nowDownloads, downloads);
        lookups = nowLookups;
        downloads = nowDownloads;
        return lookups.empty() && downloads == std::vector{hanging};
    }, 20000)) << MetaOf(*email, "URLLookups") << " / " << MetaOf(*email, "URLDownloads");
    EXPECT_TRUE(shrinking);
    const std::string* content = nullptr;
    ASSERT_EQ(downloader->Fetch(served, content), kURLFetched) << "the check finds the page in the cache";
    EXPECT_EQ(*content, "<html>site root</html>");

    // The limit itself still belongs to the wait: at start + 300 the message is held, at start +
    // 301 it is ready. testNow has not moved since the first call, so the sums are exact.
    testNow += CSpamBlocker::kURLLookupPatience;
    EXPECT_EQ(blocker.ReadyForEmail(email.get()), 0);
    testNow += 1;
    EXPECT_EQ(blocker.ReadyForEmail(email.get()), 1) << "ready after 300 seconds whatever is pending";
    // Running out of time does not clear the pending list; the page that never came is still
    // named.
    EXPECT_EQ(MetaOf(*email, "URLDownloads"), hanging);
}

TEST_F(SpamURLReadyTest, AMessageWaitsForTheResolutionsOfItsLinkHostsForGeolocation)
{
    PendingNames names;
    // Declared after names, so it is destroyed first and never outlasts the lookup it points to.
    InstalledLookup installed(&names);
    names.pending = {"slow.example"};
    // Neither a downloader nor a block list is configured, so the host resolutions are the only
    // thing the message can wait for.
    CSpamBlocker& blocker = *Start("URLGeolocate=1\n");
    std::unique_ptr<CStoreEmail> email =
        Message("x@outside.example", "u@local.org", "http://fast.example/ and http://slow.example/x");
    EXPECT_EQ(blocker.ReadyForEmail(email.get()), 0);
    EXPECT_EQ(MetaOf(*email, "URLHosts"), "fast.example,slow.example");
    EXPECT_EQ(MetaOf(*email, "URLs"), "<none>") << "no downloader";
    EXPECT_EQ(MetaOf(*email, "URLLookupStart"), std::to_string(testNow));
    EXPECT_EQ(blocker.ReadyForEmail(email.get()), 0) << "still resolving";
    // From here slow.example resolves like the other name, and the next call finds nothing left to
    // wait for.
    names.pending.clear();
    EXPECT_EQ(blocker.ReadyForEmail(email.get()), 1);
}

TEST(SpamMessageLinks, LinksAreCollectedWithTheirHostsOnce)
{
    CStoreEmail email;
    AttachRaw(email, "From: a@outside.example\r\nSubject: x\r\nContent-Type: text/html\r\n\r\n"
                     "<a href=\"cid:part1\">i</a><a href=\"https://Secure.example/login\">s</a>"
                     "<a href=\"http://a.example/r?u=http://b.example/\">r</a><a href=\"http://a.example/\">a</a>"
                     "<img src=\"http://x/y.png\">\r\n");
    std::vector<std::string> links;
    std::vector<std::string> hosts;
    CollectMessageLinks(email, &links, &hosts);
    EXPECT_EQ(links, (std::vector<std::string>{"https://Secure.example/login", "a.example/r?u=http://b.example/",
                                               "a.example/", "x/y.png"}));
    // The second link holds a further address in its query, so it gives b.example before
    // a.example; the third link then adds nothing new.
    EXPECT_EQ(hosts, (std::vector<std::string>{"Secure.example", "b.example", "a.example"}))
        << "last host of a link first, each once, only names with a dot";
}

}  // namespace
